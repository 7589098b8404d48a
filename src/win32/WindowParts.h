#pragma once

#include <windows.h>

#include <string_view>

// The painted parts and the handling both windows of the Windows game share.

// A one-line text of a window at `at`; while it has the keyboard's focus mark
// (marked), white on navy over its box, as the layout's focus colours say.
void drawLabel(HDC dc, HFONT font, COLORREF colour, POINT at, std::wstring_view text, const RECT &box, bool marked);

// WM_DPICHANGED, after the window has laid itself out at the new DPI: it
// takes the frame Windows suggests (the message's lParam).
void takeSuggestedFrame(HWND window, LPARAM suggested);
