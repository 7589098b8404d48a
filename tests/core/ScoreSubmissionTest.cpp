/*
 * Covers the way of a typed name from the input field to the protocol. A name is filtered while it
 * is typed, then ScoreSending.submit refuses blank names, converts the rest to Windows-1252,
 * fetches the score and calls the sender. Whatever the sender does, returning or throwing, ends in
 * one outcome and one protocol text. The sender, the score and the protocol are passed in as
 * functions, so the tests run without a network or a dialog.
 */
#include "ScoreSubmission.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// One call of the sender as it arrived; the defaulted comparison lets whole lists of calls be
// compared.
struct Sent {
    std::int32_t attempts;
    std::int32_t seconds;
    std::string name;
    bool operator==(const Sent &) const = default;
};

} // namespace

TEST(ScoreSubmission, sendsNonBlankNamesAndTurnsEveryFailureIntoTheSameLineAndBox)
{
    const std::string failedLine(ConnectionFailedLine);
    const struct {
        const char *what;
        std::string name;
        // The lambdas that throw spell out their return type, since without a return statement
        // they would be deduced as void and not fit this function type.
        std::function<std::string()> answer; // what the sender does
        // True once a non-blank name was submitted, even if the sender was never reached: the name
        // with 漢 has sent true and no calls.
        bool sent;
        std::vector<Sent> calls;
        std::string protocol;
        std::string box;
        // The cause is kept apart from the text for the player: the box shows the same sentence
        // for each failure, and only this field tells them apart. An exception not derived from
        // std::exception, here an int, gives "an unknown error".
        std::string reason;
    } cases[] = {
        {"empty name", "", [] { return "OK"; }, false, {}, "", "", ""},
        {"blanks and control characters alone", " \t\n\x1F ", [] { return "OK"; }, false, {}, "", "", ""},
        {"the untrimmed name in Windows-1252; the answer's bytes as characters", " Jörg € ",
         [] { return std::string("\x80 Platz 3\r\n\xF6"); }, true, {{27, 95, " J\xF6rg \x80 "}},
         "€ Platz 3\r\nö", "", ""},
        {"an empty answer", "Max", [] { return std::string(); }, true, {{27, 95, "Max"}}, "", "", ""},
        {"the sender fails", "Max", []() -> std::string { throw std::runtime_error("the server is gone"); }, true,
         {{27, 95, "Max"}}, failedLine, failedLine + ".", "the server is gone"},
        {"the sender throws something else", "Max", []() -> std::string { throw 42; }, true, {{27, 95, "Max"}},
         failedLine, failedLine + ".", "an unknown error"},
        {"a character without a Windows-1252 byte is never sent", "Max 漢", [] { return "OK"; }, true, {},
         failedLine, failedLine + ".", "the name has a character that Windows-1252 cannot hold"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Sent> calls;
        const ScoreSender sender = [&](std::int32_t attempts, std::int32_t seconds, const std::string &name) {
            // Recorded before the answer runs, so a sender that throws still counts as called.
            calls.push_back({attempts, seconds, name});
            return c.answer();
        };
        // The dialog's send: the score and the protocol passed in.
        std::vector<std::string> protocol;
        const ScoreSending sending(
            sender, [] { return GameScore{27, 95}; }, [&](const std::string &text) { protocol.push_back(text); });
        const SubmissionOutcome outcome = sending.submit(c.name);
        EXPECT_EQ(outcome.sent, c.sent);
        // A submitted name writes exactly one protocol text, even when the answer is empty; a
        // blank name writes none.
        EXPECT_EQ(protocol, c.sent ? std::vector<std::string>{c.protocol} : std::vector<std::string>{});
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(outcome.protocolText, c.protocol);
        EXPECT_EQ(outcome.errorBoxText, c.box);
        EXPECT_EQ(outcome.failureReason, c.reason);
    }
}

TEST(ScoreSubmission, nameRules)
{
    // Both functions take UTF-8. Blank means nothing but spaces and control characters, and the
    // empty name counts as blank.
    EXPECT_TRUE(isBlankName(""));
    EXPECT_TRUE(isBlankName(" \x01 "));
    EXPECT_FALSE(isBlankName(" a "));
    EXPECT_FALSE(isBlankName("\xC2\xA0")); // a no-break space is a character of the name
    EXPECT_TRUE(nameFitsCp1252("Jörg € „ÿ“"));
    EXPECT_FALSE(nameFitsCp1252("Jörg 漢"));
    EXPECT_FALSE(nameFitsCp1252("😀"));
}

// Characters without a Windows-1252 byte are dropped first, then the rest is cut to the room left,
// which is 20 - (length - selected). With 18 characters and nothing selected the room is 2, so
// from "ł漢ab😀c" the filter leaves "abc" and the cut "ab". Cutting first would leave nothing, as ł
// and 漢 would use up the room.
TEST(ScoreSubmission, whatOfATypedOrPastedTextGoesIntoTheNameField)
{
    const struct {
        const char *name;
        std::size_t length, selected;
        std::u16string inserted, kept;
    } cases[] = {
        {"aLetterIntoAnEmptyField", 0, 0, u"A", u"A"},
        {"theEuroSignAndUmlauts", 3, 0, u"ö€„", u"ö€„"},
        {"aLetterWithoutAByteIsRefused", 2, 0, u"ł", u""},
        {"anEmojiIsRefused", 2, 0, u"\U0001F600", u""},
        {"aControlCharacterWithoutAByteIsRefused", 2, 0, u"\u0080", u""},
        {"tabsAndLineBreaksHaveBytes", 0, 0, u"\t\r\n", u"\t\r\n"},
        {"a21stCharacterIsRefused", 20, 0, u"x", u""},
        {"aPasteIsCutToTheRoomLeft", 17, 0, u"abcdef", u"abc"},
        {"theSelectionMakesRoom", 20, 5, u"abcdefgh", u"abcde"},
        {"aPasteKeepsTheCharactersWithBytes", 2, 0, u"cłd", u"cd"},
        {"droppedCharactersTakeNoRoom", 18, 0, u"ł漢ab\U0001F600c", u"ab"},
        {"aPasteOfTenThousandKeepsTwenty", 0, 0, std::u16string(10000, u'x'), std::u16string(20, u'x')},
        {"aFullFieldWhollySelectedTakesTwenty", 20, 20, std::u16string(25, u'y'), std::u16string(20, u'y')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameInsertion(c.length, c.selected, c.inserted), c.kept);
    }
}

TEST(ProtocolLine, everyLineBreakBecomesOneLineFeed)
{
    // CR LF has to be taken as one break before a lone CR is looked at. "a\n\r\n\r" holds LF, CR
    // LF and CR, so three line feeds come out; "\r\r\n" gives two.
    const std::pair<const char *, const char *> cases[] = {
        {"", "> "},
        {"Spiel gestartet", "> Spiel gestartet"},
        {"a\r\nb", "> a\nb"},
        {"a\rb\nc", "> a\nb\nc"},
        {"a\n\r\n\r", "> a\n\n\n"},
        {"\r\r\n", "> \n\n"},
    };
    for (const auto &[text, line] : cases)
        EXPECT_EQ(protocolLine(text), line) << text;
}
