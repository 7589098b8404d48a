#include "Gdi.h"

Font makeFont(const wchar_t *face, int pixelHeight, bool bold, bool underline, Pitch pitch)
{
    // A negative height asks for the character height, without the internal leading.
    return Font(CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline ? TRUE : FALSE,
                            FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            pitch == Pitch::Fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS, face));
}

Font makeFont(const layout::Font &font)
{
    const bool mono = font.face == layout::Face::Mono;
    const std::wstring face = widen(mono ? layout::MonoFaceName : layout::UiFaceName);
    return makeFont(face.c_str(), font.pixelHeight, font.bold, font.underline, mono ? Pitch::Fixed : Pitch::Variable);
}

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
    return text;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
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
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    TextOutW(dc, x, y, text.data(), static_cast<int>(text.size()));
}
