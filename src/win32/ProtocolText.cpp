/*
 * Rewrites line breaks in one pass; only a CR takes a following LF with it, so LF CR becomes two
 * breaks.
 */
#include "ProtocolText.h"

std::wstring withCrLf(const std::wstring &text)
{
    std::wstring lines;
    lines.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c != L'\r' && c != L'\n') {
            lines += c;
            continue;
        }
        lines += L"\r\n";
        if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
            ++i;
    }
    return lines;
}
