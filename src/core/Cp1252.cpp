/*
 * Converts text between UTF-8 and Windows-1252 one character at a time, with the code point as the
 * middle form. One table serves both directions: characterOf() indexes it by byte, byteOf()
 * searches it by character. Towards Windows-1252, a single malformed sequence or character without
 * a byte fails the whole text; the other way cannot fail, since each byte has a character.
 */
#include "Cp1252.h"

#include <array>
#include <cstdint>

namespace {

// The characters of bytes 0x80..0x9F. The undefined ones keep their own number.
constexpr std::array<char32_t, 32> HighControlRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t characterOf(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return HighControlRange[byte - 0x80];
    return byte;
}

std::optional<unsigned char> byteOf(char32_t c)
{
    // Code points 0x80 to 0x9F must go through the table: 0x81 is found in slot 1, but 0x80 is not
    // there, because slot 0 holds 0x20AC.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<unsigned char>(c);
    for (std::size_t i = 0; i < HighControlRange.size(); ++i) {
        if (HighControlRange[i] == c)
            return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

void appendUtf8(std::string &out, char32_t c)
{
    // Windows-1252 characters all lie in the Basic Multilingual Plane.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The lead byte takes the bits above the lowest six: 0xF6 becomes 0xC3 0xB6.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the character starting at text[at] and moves at past it; nothing for a
// malformed sequence (RFC 3629).
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t &at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    // at still points to the lead byte, so the bytes left include it and can be compared with the
    // full length.
    if (text.size() - at < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // smallest catches overlong forms: 0xC0 0x80 decodes to 0, which is below 0x80.
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    // Reached only by a valid sequence; on failure at stays on the lead byte.
    at += length;
    return c;
}

} // namespace

bool isCp1252Representable(char32_t c)
{
    return byteOf(c).has_value();
}

std::optional<std::string> utf8ToCp1252(std::string_view utf8)
{
    std::string bytes;
    bytes.reserve(utf8.size());
    // The loop has no increment of its own, because decodeUtf8() moves at forward.
    for (std::size_t at = 0; at < utf8.size();) {
        const auto c = decodeUtf8(utf8, at);
        if (!c)
            return std::nullopt;
        const auto byte = byteOf(*c);
        if (!byte)
            return std::nullopt;
        bytes += static_cast<char>(*byte);
    }
    return bytes;
}

std::string cp1252ToUtf8(std::string_view bytes)
{
    std::string utf8;
    // Only an estimate: byte 0x80 becomes three bytes of UTF-8, and the string grows if needed.
    utf8.reserve(bytes.size() * 2);
    for (const char byte : bytes)
        appendUtf8(utf8, characterOf(static_cast<unsigned char>(byte)));
    return utf8;
}
