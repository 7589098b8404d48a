#pragma once

#include "Layout.h"

#include <windows.h>

// The windows' scale: the layout's pixels are those of a 96-dpi screen, the
// screen's own are DPI / 96 times as many. At 96 every value stays as it is.
class Scale {
public:
    static constexpr int BaseDpi = 96;

    explicit Scale(int dpi = BaseDpi) : dpi_(dpi > 0 ? dpi : BaseDpi) {}
    int dpi() const { return dpi_; }
    bool operator==(const Scale &) const = default;

    // Rounded to the nearest pixel.
    int operator()(int value) const { return MulDiv(value, dpi_, BaseDpi); }
    POINT operator()(layout::Point p) const { return {(*this)(p.x), (*this)(p.y)}; }
    // Both edges are scaled, so that rectangles side by side stay side by side.
    RECT operator()(const RECT &r) const
    {
        return {(*this)(r.left), (*this)(r.top), (*this)(r.right), (*this)(r.bottom)};
    }
    RECT operator()(layout::Rect r) const
    {
        return (*this)(RECT{r.left, r.top, r.left + r.width, r.top + r.height});
    }

private:
    int dpi_;
};

// The DPI of the monitor a window is on (Windows 10 1607 and later), else the
// screen's; 96 for a program that Windows scales itself.
int dpiOfWindow(HWND window);

// The outer frame around a client rectangle for a DPI: the frame's own parts
// (caption, borders) drawn at that DPI where Windows can say so.
void adjustFrameForDpi(RECT &frame, DWORD style, DWORD exStyle, int dpi);

// The primary screen's size in layout pixels (at 96 dpi), as the Linux game
// reads its screen: a 1920 x 1080 screen at 200 % is 960 x 540.
SIZE screenLayoutSize();
