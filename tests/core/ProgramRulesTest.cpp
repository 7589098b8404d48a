/*
 * Checks small functions that take plain values and return a text, a decision or a position: how
 * messages end, the least screen size, the arguments for a restart, the place of a dialog and the
 * texts with the web address. They share no state, so each test is a table or a few direct calls.
 */
#include "ProgramRules.h"

#include <gtest/gtest.h>

TEST(ProgramRules, anEscapedErrorsMessageEndsWithAFullStopAfterCharactersAboveIt)
{
    // A full stop is added when the last byte is greater than '.'. The bytes compare as unsigned:
    // ü ends in the UTF-8 byte BC, which would be negative as a signed char and get none.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Fehler", "Fehler."},
        {"Fehler.", "Fehler."},
        {"Fehler!", "Fehler!"}, // '!' comes before '.'
        {"a-", "a-"},           // so does '-'
        {"a/b", "a/b."},        // '/' comes after '.'
        {"Größe ü", "Größe ü."},
        {"x\n", "x\n"},
    };
    for (const auto &[message, shown] : cases)
        EXPECT_EQ(program::withFullStop(message), shown) << message;
}

TEST(ProgramRules, aScreenSmallerOnEitherSideIsTooSmall)
{
    // 1024 x 768 is the smallest size that passes, and each side is checked on its own: 1920 x 720
    // fails on its height, and 768 x 1024 is not turned round to fit.
    const struct {
        int width, height;
        bool tooSmall;
    } cases[] = {
        {1024, 768, false}, {1023, 768, true}, {1024, 767, true}, {1920, 720, true},
        {768, 1024, true},  {3840, 2160, false}, {0, 0, true},   {-1, 5000, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(program::screenTooSmall(c.width, c.height), c.tooSmall) << c.width << " x " << c.height;
}

TEST(ProgramRules, restartArgumentsAreTheFramesEdgesInDecimal)
{
    using Arguments = std::vector<std::string>;
    EXPECT_EQ(program::restartArguments(312, 75), (Arguments{"312", "75"}));
    EXPECT_EQ(program::restartArguments(-8, 120), (Arguments{"-8", "120"}));
    EXPECT_EQ(program::restartArguments(0, 0), (Arguments{"0", "0"}));
    // Both ends of the 32-bit range are written out in full, including the minimum, whose positive
    // counterpart does not fit the type.
    EXPECT_EQ(program::restartArguments(INT32_MIN, INT32_MAX), (Arguments{"-2147483648", "2147483647"}));
}

TEST(ProgramRules, theDialogStandsCentredOnTheMainWindowNeverAboveOrLeftOfTheScreen)
{
    // The offset is half the difference of the sizes: 100 + (934 - 531) / 2 = 301. A negative
    // result becomes 0 on that axis alone: -500 + 201 = -299 gives left 0, while the top stays at
    // 278.
    const struct {
        const char *what;
        layout::Rect main;
        layout::Size dialog;
        int left, top;
    } cases[] = {
        {"centred", {100, 50, 934, 676}, {531, 160}, 100 + 403 / 2, 50 + 516 / 2},
        {"odd differences round towards the top left", {0, 0, 11, 11}, {4, 4}, 3, 3},
        {"a main window partly off the left edge", {-500, 20, 934, 676}, {531, 160}, 0, 20 + 258},
        {"a dialog larger than the main window", {10, 10, 100, 100}, {300, 300}, 0, 0},
    };
    for (const auto &c : cases) {
        const layout::Point at = program::centredOn(c.main, c.dialog);
        EXPECT_EQ(at.x, c.left) << c.what;
        EXPECT_EQ(at.y, c.top) << c.what;
    }
}

TEST(ProgramRules, textsBuiltFromTheWebSiteAddress)
{
    // The address is passed without a scheme, which the function puts in front.
    EXPECT_EQ(program::webSiteUrl("www.zendavo.de"), "http://www.zendavo.de");
    EXPECT_EQ(program::publication("www.zendavo.de"),
              "Wenn du unter die Top 10 kommst wird dein Name in der Highscore auf www.zendavo.de veröffentlicht.");
}
