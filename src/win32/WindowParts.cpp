/*
 * Paints a text with its focus mark and answers the pointer and DPI messages for a window that
 * brings its own boxes, pointer choice and layout.
 */
#include "WindowParts.h"

#include "Gdi.h"
#include "Layout.h"

void drawLabel(HDC dc, HFONT font, COLORREF colour, POINT at, std::wstring_view text, const RECT &box, bool marked)
{
    if (marked) {
        const Brush focus(CreateSolidBrush(colourOf(layout::FocusColour)));
        FillRect(dc, &box, focus.get());
    }
    drawText(dc, font, marked ? colourOf(layout::FocusTextColour) : colour, at.x, at.y, text);
}

LRESULT setClientCursor(HWND window, WPARAM wParam, LPARAM lParam, const std::function<LPCWSTR(POINT)> &pointerAt)
{
    // Over a child control wParam names the child, and over the frame the hit code is not
    // HTCLIENT; both cases go to the default handling.
    if (LOWORD(lParam) != HTCLIENT || reinterpret_cast<HWND>(wParam) != window)
        return DefWindowProcW(window, WM_SETCURSOR, wParam, lParam);
    POINT mouse;
    GetCursorPos(&mouse);
    ScreenToClient(window, &mouse);
    SetCursor(LoadCursorW(nullptr, pointerAt(mouse)));
    return TRUE;
}

void takeSuggestedFrame(HWND window, LPARAM suggested)
{
    const RECT &frame = *reinterpret_cast<const RECT *>(suggested);
    SetWindowPos(window, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}
