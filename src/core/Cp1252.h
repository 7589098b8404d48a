#pragma once

#include <optional>
#include <string>
#include <string_view>

// Conversion between UTF-8 text and Windows-1252 bytes, the encoding the score
// server speaks. Every one of the 256 bytes stands for exactly one character:
// 0x00..0x7F and 0xA0..0xFF for the Unicode characters of the same number,
// 0x80..0x9F for the 27 typographic characters Windows puts there (€, ‚, „, …, Ÿ),
// and the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// for the C1 control characters of the same number, as Windows itself maps them.
// So every byte string survives cp1252ToUtf8 followed by utf8ToCp1252 unchanged.

// True when c has a Windows-1252 byte under the mapping above.
bool isCp1252Representable(char32_t c);

// The Windows-1252 bytes of UTF-8 text, one byte per character. Nothing when the
// text is not well-formed UTF-8 (stray or missing continuation bytes, overlong
// forms, surrogates, values past U+10FFFF) or has a character without a byte.
std::optional<std::string> utf8ToCp1252(std::string_view utf8);

// The UTF-8 text of Windows-1252 bytes; every byte converts.
std::string cp1252ToUtf8(std::string_view bytes);
