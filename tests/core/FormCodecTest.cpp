/*
 * Checks the encoding of form fields as bytes, with no character set involved. Encoding is strict
 * and has one output for each input, while decoding also accepts what other encoders write. The
 * tests cover each direction, the round trip, and the splitting of a whole body into fields.
 */
#include "FormCodec.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

// A blank becomes "+", and each other byte that is not an ASCII letter or digit becomes "%" with
// two upper-case hex digits: "_" is 5F, so it gives "%5F".
TEST(FormCodec, encodeKeepsOnlyLettersAndDigits)
{
    const struct {
        std::string bytes;
        const char *encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09Max", "AZaz09Max"},
        {" ", "+"},
        {" Max ", "+Max+"},
        {"ZD_Duplora", "ZD%5FDuplora"},
        {"-_.*~", "%2D%5F%2E%2A%7E"},
        {"&=+%", "%26%3D%2B%25"},
        {"/?#:@!$'(),;\"<>\\", "%2F%3F%23%3A%40%21%24%27%28%29%2C%3B%22%3C%3E%5C"},
        {"\0\t\r\n\x1F\x7F"s, "%00%09%0D%0A%1F%7F"},
        {"\x80\x9F\xA0\xF6\xFF", "%80%9F%A0%F6%FF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formEncode(c.bytes), c.encoded) << c.bytes;
}

// Unescaped punctuation and lower-case hex are accepted here although formEncode does not write
// them.
TEST(FormCodec, decodeReadsWhatAnyFormEncoderWrites)
{
    const struct {
        const char *encoded;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"ZD%5FDuplora", "ZD_Duplora"},
        {"ZD_Duplora", "ZD_Duplora"},          // encoders that leave "_" alone
        {"J%C3%B6rg", "J\xC3\xB6rg"},          // bytes, not characters: no charset
        {"J%f6rg", "J\xF6rg"},                 // lower-case hex
        {"+Max+", " Max "},
        {"a%2Bb", "a+b"},
        {"%26%3D%25", "&=%"},
        {"%00%0A", "\0\n"s},
        {"-.*~!", "-.*~!"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formDecode(c.encoded), c.bytes) << c.encoded;
}

// A "%" needs two hex digits right after it. "%-1" and "% 1" are listed because number parsers
// often accept a sign or a blank; "%%41" fails at its first "%".
TEST(FormCodec, decodeRefusesBrokenEscapes)
{
    for (const char *encoded : {"%", "%4", "a%", "%G1", "%1G", "%%41", "ab%4", "%-1", "% 1"})
        EXPECT_EQ(formDecode(encoded), std::nullopt) << encoded;
}

// Covers "%" and "+" in the data, which must come back as themselves and not as an escape or a
// blank.
TEST(FormCodec, everyByteStringSurvivesEncodeThenDecode)
{
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    for (const std::string &bytes : {""s, " "s, "Jörg & <Ann>"s, "100% + 1 = ?"s, allBytes, allBytes + allBytes})
        EXPECT_EQ(formDecode(formEncode(bytes)), bytes);
}

// Splitting comes before decoding: in "J%F6rg+%26+Ann" the escaped "&" is part of the value and
// ends no field. Empty pieces between or after "&" give no field, but "flag" without "=" gives one
// with an empty value.
TEST(FormCodec, decodeFormFieldsSplitsAndDecodesInOrder)
{
    using Fields = std::vector<FormField>;
    const struct {
        const char *body;
        Fields fields;
    } cases[] = {
        {"", {}},
        {"&", {}},
        {"app=ZD%5FDuplora&versuche=27&", {{"app", "ZD_Duplora"}, {"versuche", "27"}}},
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
        {"name=J%F6rg+%26+Ann", {{"name", "J\xF6rg & Ann"}}},
        {"flag&x=", {{"flag", ""}, {"x", ""}}},
        {"x=a=b", {{"x", "a=b"}}},                      // only the first "=" splits
        {"user%20name=x", {{"user name", "x"}}},          // names decode too
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},            // repeats are the reader's to judge
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeFormFields(c.body), c.fields) << c.body;
}

// One broken escape, in a name or a value, refuses the whole body: "a=1&b=%zz" does not give back
// the good field a either.
TEST(FormCodec, decodeFormFieldsRefusesABodyWithABrokenEscape)
{
    for (const char *body : {"a=%", "a=1&b=%zz", "%=1", "a=1&%4=2&"})
        EXPECT_EQ(decodeFormFields(body), std::nullopt) << body;
}
