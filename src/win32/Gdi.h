#pragma once

#include "Layout.h"

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

// Owners of the GDI and USER handles the windows use, and the text helpers
// between the core's UTF-8 and Windows' UTF-16.

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
template <class Handle>
using GdiObject = std::unique_ptr<std::remove_pointer_t<Handle>, GdiObjectDeleter>;
using Font = GdiObject<HFONT>;
using Brush = GdiObject<HBRUSH>;
using Bitmap = GdiObject<HBITMAP>;

struct MemoryDcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDeleter>;

// Selects an object into a device context for its lifetime.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selected() { SelectObject(dc_, previous_); }
    Selected(const Selected &) = delete;
    Selected &operator=(const Selected &) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// BeginPaint .. EndPaint.
class PaintScope {
public:
    explicit PaintScope(HWND window) : window_(window) { dc_ = BeginPaint(window, &paint_); }
    ~PaintScope() { EndPaint(window_, &paint_); }
    PaintScope(const PaintScope &) = delete;
    PaintScope &operator=(const PaintScope &) = delete;
    HDC dc() const { return dc_; }
    const RECT &area() const { return paint_.rcPaint; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// A font of the windows: the face at a character height in pixels (8 point
// at 96 dots per inch is 11 pixels). Where the face is missing, Windows takes
// one of the same pitch: a fixed-pitch face for a fixed one.
enum class Pitch { Variable, Fixed };
Font makeFont(const wchar_t *face, int pixelHeight, bool bold = false, bool underline = false,
              Pitch pitch = Pitch::Variable);

// A font of the layout table: its face's design name, where Windows has it,
// its height scaled from 96 dpi to `dpi`.
Font makeFont(const layout::Font &font, int dpi = 96);

inline COLORREF colourOf(layout::Colour colour)
{
    return RGB(colour.red, colour.green, colour.blue);
}
inline RECT rectOf(layout::Rect r)
{
    return {r.left, r.top, r.left + r.width, r.top + r.height};
}

// UTF-8 to UTF-16 and back, for the Win32 calls (WideText does the work).
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view text);

// The size of a one-line text in a font.
SIZE textSize(HDC dc, HFONT font, std::wstring_view text);
// Draws a one-line text with its top left at (x, y), without a background.
void drawText(HDC dc, HFONT font, COLORREF colour, int x, int y, std::wstring_view text);

inline bool contains(const RECT &r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline bool intersects(const RECT &a, const RECT &b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
