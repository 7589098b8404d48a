/*
 * Finds a window's DPI, fits window frames to a DPI and measures the screen in layout pixels,
 * using newer user32 functions where they exist and older calls otherwise.
 */
#include "Dpi.h"

namespace {

// user32's DPI calls that older Windows lacks: looked up once, used where found.
template <class Function>
Function user32Function(const char *name)
{
    // user32 is already loaded in a program with windows, so its handle is only looked up and
    // needs no release.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(user32, name))) : nullptr;
}

using GetDpiForWindowFunction = UINT(WINAPI *)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI *)(LPRECT, DWORD, BOOL, DWORD, UINT);

} // namespace

int dpiOfWindow(HWND window)
{
    static const auto getDpiForWindow = user32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (getDpiForWindow && window) {
        // 0 means an invalid window; the screen's DPI is used then.
        if (const UINT dpi = getDpiForWindow(window))
            return static_cast<int>(dpi);
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : Scale::BaseDpi;
}

void adjustFrameForDpi(RECT &frame, DWORD style, DWORD exStyle, int dpi)
{
    static const auto adjustForDpi = user32Function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
    // Falls through to the plain call when the function is missing or fails; that one ignores dpi.
    if (adjustForDpi && adjustForDpi(&frame, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        return;
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
}

SIZE screenLayoutSize()
{
    // The system DPI, the primary monitor's when the session began.
    const int dpi = dpiOfWindow(nullptr);
    return {MulDiv(GetSystemMetrics(SM_CXSCREEN), Scale::BaseDpi, dpi),
            MulDiv(GetSystemMetrics(SM_CYSCREEN), Scale::BaseDpi, dpi)};
}
