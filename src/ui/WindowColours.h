/*
 * Turns the layout's red, green and blue values into Qt colours at compile time, so code drawing
 * with Qt takes its values from the shared layout.
 */
#pragma once

#include "Layout.h"

#include <QColor>

constexpr QColor qColour(layout::Colour colour)
{
    return QColor(colour.red, colour.green, colour.blue);
}

// The colours both windows share (Layout.h).
constexpr QColor WindowColour = qColour(layout::WindowColour);
constexpr QColor CellFrameColour = qColour(layout::CellFrameColour);
constexpr QColor InactiveLinkColour = qColour(layout::InactiveLinkColour);
constexpr QColor FocusColour = qColour(layout::FocusColour);
constexpr QColor FocusTextColour = qColour(layout::FocusTextColour);
