#pragma once

#include "Layout.h"

#include <QFont>

// The faces the windows use, picked so that every Debian machine that ran the
// set-up draws the same: DejaVu Sans Condensed (fonts-dejavu-extra) stands in
// for the classic 8-point UI face (11 pixels high on a 13-pixel line, and as
// narrow, so "Zeit: 00:00" stays clear of "Versuche: 0"); Liberation Mono
// (fonts-liberation), metric-compatible with Courier New, for the protocol.
QFont uiFont(int pixelSize = 11, bool bold = false);
QFont monoFont(int pixelSize = 11);
// A font of the layout table in the face that stands in for it.
QFont fontOf(const layout::Font &font);
QString qText(std::string_view utf8);
