/*
 * Checks how command-line texts become the position of the main frame. A strict parser turns one
 * text into a 32-bit number or nothing, and a second function applies it to the argument list,
 * falls back to the centred place and collects warnings.
 */
#include "PositionArguments.h"

#include <gtest/gtest.h>

TEST(PositionArguments, wholeNumbersThatFit32BitsOnly)
{
    const struct {
        // A string_view carries its length, so the last case can hold a zero byte after the 5 and
        // show that parsing does not stop there.
        std::string_view text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"312", 312},
        {"0", 0},
        {"-8", -8},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"12px", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {std::string_view("5\0", 2), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsePositionArgument(c.text), c.value) << '"' << c.text << '"';
}

TEST(PositionArguments, theFramesEdgesComeFromArgumentsOneAndTwo)
{
    using Arguments = std::vector<std::string>;
    const std::string warning1 = "duplora: command-line argument 1 is not a whole number of 32 bits; it is ignored";
    const std::string warning2 = "duplora: command-line argument 2 is not a whole number of 32 bits; it is ignored";
    // Element 0 is the program name, so the left edge is element 1 and the top edge element 2.
    // Both must be present before either is used.
    const struct {
        const char *what;
        Arguments arguments;
        std::pair<std::int32_t, std::int32_t> place; // with the centred place at (50, 60)
        std::vector<std::string> warnings;
    } cases[] = {
        {"none", {"duplora"}, {50, 60}, {}},
        {"one alone is ignored", {"duplora", "312"}, {50, 60}, {}},
        {"both", {"duplora", "312", "-8"}, {312, -8}, {}},
        {"a third is ignored", {"duplora", "312", "-8", "x"}, {312, -8}, {}},
        {"off-screen as given", {"duplora", "-30000", "99999"}, {-30000, 99999}, {}},
        {"a bad left edge stays centred", {"duplora", "abc", "7"}, {50, 7}, {warning1}},
        {"both bad", {"duplora", "1.5", ""}, {50, 60}, {warning1, warning2}},
    };
    for (const auto &c : cases) {
        const FramePosition position = framePositionFromArguments(c.arguments);
        // Each edge falls back on its own: with "abc" and "7" the left edge is the centred 50,
        // while the top edge is 7.
        EXPECT_EQ(position.orCentred(50, 60), c.place) << c.what;
        EXPECT_EQ(position.warnings, c.warnings) << c.what;
    }
}
