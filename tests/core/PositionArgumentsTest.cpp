#include "PositionArguments.h"

#include <gtest/gtest.h>

TEST(PositionArguments, wholeNumbersThatFit32BitsOnly)
{
    const struct {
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
