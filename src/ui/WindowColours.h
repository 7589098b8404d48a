#pragma once

#include <QColor>

// The colours both windows share (RGB).
constexpr QColor WindowColour(184, 185, 231);       // the windows' background, the header, the protocol's page
constexpr QColor CellFrameColour(44, 71, 115);      // the frame around each card; the protocol panel
constexpr QColor InactiveLinkColour(128, 128, 128); // the score dialog's send link while the name is blank
