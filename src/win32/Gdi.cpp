/*
 * Creates the GDI fonts the windows use and measures and draws single lines of text. textSize and
 * drawText hold the font in the device context only until they return, so the caller may delete it
 * afterwards.
 */
#include "Gdi.h"
#include "WideText.h"

Font makeFont(const wchar_t *face, int pixelHeight, bool bold, bool underline, Pitch pitch)
{
    // A negative height asks for the character height, without the internal leading.
    return Font(CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline ? TRUE : FALSE,
                            FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            pitch == Pitch::Fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS, face));
}

Font makeFont(const layout::Font &font, int dpi)
{
    const bool mono = font.face == layout::Face::Mono;
    const std::wstring face = widen(mono ? layout::MonoFaceName : layout::UiFaceName);
    // MulDiv rounds to the nearest pixel instead of cutting off: a height of 11 at 144 dpi is 16.5
    // and becomes 17.
    return makeFont(face.c_str(), MulDiv(font.pixelHeight, dpi, 96), font.bold, font.underline,
                    mono ? Pitch::Fixed : Pitch::Variable);
}

std::wstring widen(std::string_view utf8)
{
    return wideFromUtf8(utf8);
}

std::string narrow(std::wstring_view text)
{
    return utf8FromWide(text);
}

SIZE textSize(HDC dc, HFONT font, std::wstring_view text)
{
    const Selected selected(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    return size;
}

void drawText(HDC dc, HFONT font, COLORREF colour, int x, int y, std::wstring_view text)
{
    const Selected selected(dc, font);
    // The mode and the colour set here stay in the device context after the return; only the font
    // is put back.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    TextOutW(dc, x, y, text.data(), static_cast<int>(text.size()));
}
