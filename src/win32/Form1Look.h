#pragma once

#include "Gdi.h"
#include "Layout.h"

// The main window's colours and boxes, as its drawing and its events share them.
namespace form1 {

namespace main = layout::main;

inline const COLORREF WindowColour = colourOf(layout::WindowColour);
inline const COLORREF CellFrameColour = colourOf(layout::CellFrameColour);
inline const RECT BoardBox = rectOf(main::Board);
inline const RECT HeaderRect = rectOf(main::HeaderPanel);
inline const RECT PanelLogRect = rectOf(main::ProtocolPanel);

} // namespace form1
