#pragma once

#include <windows.h>

#include <functional>
#include <string_view>

// The painted parts and the handling both windows of the Windows game share.

// A one-line text of a window at `at`; while it has the keyboard's focus mark
// (marked), white on navy over its box, as the layout's focus colours say.
void drawLabel(HDC dc, HFONT font, COLORREF colour, POINT at, std::wstring_view text, const RECT &box, bool marked);

// WM_SETCURSOR: over the window's own client area the pointer that
// pointerAt(the mouse in client pixels) names (IDC_HAND, IDC_ARROW, ...) is
// set; elsewhere Windows sets its own.
LRESULT setClientCursor(HWND window, WPARAM wParam, LPARAM lParam, const std::function<LPCWSTR(POINT)> &pointerAt);

// WM_DPICHANGED, after the window has laid itself out at the new DPI: it
// takes the frame Windows suggests (the message's lParam).
void takeSuggestedFrame(HWND window, LPARAM suggested);
