/*
 * Checks the conversion between UTF-8 and Windows-1252 in both directions. Single rows cover valid
 * text, characters without a byte and malformed UTF-8. The later tests go through all 256 bytes
 * and all code points, so that together they fix the exact set of convertible characters. The
 * literals with written-out letters need a compiler that stores narrow strings as UTF-8.
 */
#include "Cp1252.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// All byte values in ascending order, so the byte b stands at index b.
std::string allBytes()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

} // namespace

// Failure is nullopt for the whole text, which keeps it apart from the empty string that empty
// input gives. Overlong forms are refused too: C0 AF would decode to the slash, 2F, which has to
// be written as one byte.
TEST(Cp1252, utf8ToCp1252)
{
    const struct {
        const char *what;
        std::string utf8;
        // Literals holding a NUL carry the s suffix; without it the string would end at the first
        // NUL.
        std::optional<std::string> bytes;
    } cases[] = {
        {"empty", "", ""},
        {"ASCII", "Max Mustermann 42", "Max Mustermann 42"},
        {"NUL and controls stay", "a\0b\x1F\x7F"s, "a\0b\x1F\x7F"s},
        {"Latin-1 letters", "Jörg Åsa ÿ", "J\xF6rg \xC5sa \xFF"},
        {"no-break space", "\u00A0", "\xA0"},
        {"euro sign and typographic quotes", "€ „x“ ‚y‘ …", "\x80 \x84x\x93 \x82y\x91 \x85"},
        {"the last of 0x80..0x9F", "Ÿ", "\x9F"},
        {"undefined byte's C1 character", "\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"},
        {"other C1 character", "\u0080", std::nullopt},
        {"letter outside Windows-1252", "Ā", std::nullopt},
        {"CJK", "名", std::nullopt},
        {"emoji", "😀", std::nullopt},
        {"Windows-1252 byte is no UTF-8", "J\xF6rg", std::nullopt},
        {"stray continuation byte", "\x80", std::nullopt},
        {"lead byte at the end", "ab\xC3", std::nullopt},
        {"lead byte before ASCII", "\xC3" "a", std::nullopt},
        {"three-byte form cut short", "\xE2\x82", std::nullopt},
        {"overlong slash", "\xC0\xAF", std::nullopt},
        {"overlong three-byte", "\xE0\x80\xAF", std::nullopt},
        {"overlong four-byte euro", "\xF0\x82\x82\xAC", std::nullopt},
        {"surrogate", "\xED\xA0\x80", std::nullopt},
        {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", std::nullopt},
        {"0xFF is never UTF-8", "\xFF", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8ToCp1252(c.utf8), c.bytes) << c.what;
}

TEST(Cp1252, theBytes0x80To0x9FReadAsWindowsDoes)
{
    // From Python's cp1252 codec, with the five undefined bytes as U+0081 etc.
    const std::string expected =
        "\xE2\x82\xAC\xC2\x81\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1"
        "\xCB\x86\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC2\x8D\xC5\xBD\xC2\x8F"
        "\xC2\x90\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94"
        "\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA\xC5\x93\xC2\x9D\xC5\xBE\xC5\xB8";
    // Index equals byte value, so this slice is 0x80 to 0x9F. The first byte gives E2 82 AC, the
    // euro sign, and the undefined 0x81 gives C2 81.
    EXPECT_EQ(cp1252ToUtf8(allBytes().substr(0x80, 32)), expected);
}

TEST(Cp1252, otherBytesAreTheCharacterOfTheSameNumber)
{
    EXPECT_EQ(cp1252ToUtf8("Max\0\x7F"s), "Max\0\x7F"s);
    EXPECT_EQ(cp1252ToUtf8("J\xF6rg \xA0\xC0\xFF"), "Jörg \u00A0Àÿ");
}

TEST(Cp1252, everyByteStringRoundTrips)
{
    // Doubled so that 0xFF is also followed by 0x00, and a conversion that stops at a NUL would
    // show.
    const std::string bytes = allBytes() + allBytes();
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(bytes)), bytes);
}

TEST(Cp1252, exactly256CharactersAreRepresentable)
{
    // With the round trip above, this makes the representable characters exactly
    // the characters of the 256 bytes.
    int count = 0;
    // Runs over the surrogates as well, which must not add to the count.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        count += isCp1252Representable(c) ? 1 : 0;
    EXPECT_EQ(count, 256);

    EXPECT_TRUE(isCp1252Representable(U'\0'));
    EXPECT_TRUE(isCp1252Representable(U'€'));
    // U+009D belongs to an undefined byte and is kept, while U+0080 below is refused because byte
    // 0x80 already means the euro sign.
    EXPECT_TRUE(isCp1252Representable(U'\u009D'));
    EXPECT_TRUE(isCp1252Representable(U'ÿ'));
    EXPECT_FALSE(isCp1252Representable(U'\u0080'));
    EXPECT_FALSE(isCp1252Representable(U'\u0100'));
    // Written as a number because a character literal cannot name a surrogate.
    EXPECT_FALSE(isCp1252Representable(char32_t{0xD800}));
}
