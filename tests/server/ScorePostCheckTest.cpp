#include "ScorePostCheck.h"

#include "ScoreRequest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace duplora::scores;

namespace {

const std::string Secret = "Test-Geh\x80" "1";  // the € as its Windows-1252 byte
// The service's default bounds.
const ScoreBounds Bounds{FewestAttempts, 10, 360000, 1800000};

} // namespace

// The game builds its body with the core's requestBody; the service must read
// back exactly what went in, for every name the game can send.
TEST(ScorePostCheck, readsBackEveryBodyTheGameBuilds)
{
    const struct {
        std::int32_t attempts;
        std::int32_t seconds;
        std::string name;
        std::string shown;
    } cases[] = {
        {27, 10, "Max", "Max"},
        {44, 73, "J\xF6rg & <Co>", "J\xF6rg & <Co>"},
        {100, 360000, " Max Muster ", "Max Muster"},
        {1800000, 95, "a+b=c%d", "a+b=c%d"},
        {30, 95, "\x80\x9F\xA0\xFF-_.*~", "\x80\x9F \xFF-_.*~"},
        {31, 95, "12345678901234567890", "12345678901234567890"},
    };
    for (const auto &c : cases) {
        const auto checked = checkScorePost(requestBody(c.attempts, c.seconds, c.name, Secret), Bounds, Secret);
        ASSERT_TRUE(std::holds_alternative<Submission>(checked)) << c.name;
        const auto &submission = std::get<Submission>(checked);
        EXPECT_EQ(submission.name, c.shown);  // as stored and shown
        EXPECT_EQ(submission.attempts, c.attempts);
        EXPECT_EQ(submission.seconds, c.seconds);
    }
}

TEST(ScorePostCheck, boundsAreSettings)
{
    const ScoreBounds limits{27, 60, 120, 500};
    const struct {
        std::int32_t attempts, seconds;
        bool accepted;
    } cases[] = {
        {30, 59, false}, {30, 60, true}, {30, 120, true}, {30, 121, false},
        {26, 90, false}, {27, 90, true}, {500, 90, true}, {501, 90, false}, {INT32_MAX, 90, false},
    };
    for (const auto &c : cases) {
        const auto checked = checkScorePost(requestBody(c.attempts, c.seconds, "Max", Secret), limits, Secret);
        if (c.accepted)
            EXPECT_TRUE(std::holds_alternative<Submission>(checked)) << c.attempts << " " << c.seconds;
        else
            EXPECT_EQ(std::get<RejectReason>(checked), RejectReason::implausible) << c.attempts << " " << c.seconds;
    }
}

// One text is stored, shown, answered and compared: the name as shown. Its
// padding is cut before it is stored, so a page's size follows its rows.
TEST(ScorePostCheck, namesAreKeptAsShown)
{
    const struct {
        std::string name;
        std::optional<std::string> shown;  // nullopt: refused
    } cases[] = {
        {"A", "A"},
        {"   A   ", "A"},
        {std::string(20, 'x'), std::string(20, 'x')},
        {"  " + std::string(20, 'x') + "  ", std::string(20, 'x')},
        {"Rita" + std::string(3900, ' '), "Rita"},
        {std::string(21, 'x'), std::nullopt},
        {"", std::nullopt},
        {"     ", std::nullopt},
        {"a\tb", std::nullopt},
        {"\x7F", std::nullopt},
        {"ab\x8D", std::nullopt},
        // Blanks and format characters of Windows-1252 show nothing.
        {"\xA0\xA0", std::nullopt},
        {"\xAD", std::nullopt},
        {" \xA0\xAD ", std::nullopt},
        // Look-alikes become the name they look like.
        {"Replay\xA0", "Replay"},
        {"\xA0Replay", "Replay"},
        {"Rep\xADlay", "Replay"},
        {"Re\xA0play", "Re play"},
        {std::string(20, 'x') + "\xAD\xAD", std::string(20, 'x')},
    };
    for (const auto &c : cases) {
        const auto checked = checkScorePost(requestBody(30, 95, c.name, Secret), Bounds, Secret);
        if (c.shown) {
            ASSERT_TRUE(std::holds_alternative<Submission>(checked)) << '"' << c.name << '"';
            EXPECT_EQ(std::get<Submission>(checked).name, *c.shown);
        } else {
            EXPECT_EQ(std::get<RejectReason>(checked), RejectReason::name) << '"' << c.name << '"';
        }
    }
}

TEST(ScorePostCheck, successLineNamesRankAndCountInWindows1252)
{
    Placement placement{{1, "J\xF6rg", 44, 73, 0}, 3, 120, false};
    EXPECT_EQ(successLine(placement), "Danke, J\xF6rg! 44 Versuche in 01:13: Platz 3 von 120.");
}

// The score's own page follows the line as long as the whole fits one
// protocol line; a line that would grow too long goes without it.
TEST(ScorePostCheck, successLineEndsWithThePageWhileItFits)
{
    const std::string address = "http://punkte.example.org/duplora/spiel/123456";
    Placement shortName{{123456, "Mia", 44, 73, 0}, 3, 120, false};
    EXPECT_EQ(successLine(shortName, address),
              "Danke, Mia! 44 Versuche in 01:13: Platz 3 von 120. http://punkte.example.org/duplora/spiel/123456");
    Placement longest{{123456, std::string(static_cast<std::size_t>(duplora::MaxNameLength), '\xC4'), 123456, 359999, 0}, 1234567, 1234567,
                      false};
    const std::string line = successLine(longest, address);
    EXPECT_LE(line.size(), MaxAnswerLength);
    EXPECT_EQ(line.find("http://"), std::string::npos);
    const std::string fits = successLine(longest, "http://h/spiel/123456");
    EXPECT_LE(fits.size(), MaxAnswerLength);
    EXPECT_NE(fits.find(" http://h/spiel/123456"), std::string::npos);
}

TEST(ScorePostCheck, constantTimeEqualsComparesEveryByte)
{
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("xbc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
    EXPECT_TRUE(constantTimeEquals("", ""));
}

// Old and new games during a rotation: a check made with any secret passes and
// says which one it matched; one made with none of them is refused.
TEST(ScorePostCheck, severalSecretsEachPassAndAreToldApart)
{
    const std::vector<std::string> secrets = {"Neues-Geh1", Secret, "Drittes-99"};
    const struct {
        std::string madeWith;
        std::optional<std::size_t> matched;
    } cases[] = {{"Neues-Geh1", 0}, {Secret, 1}, {"Drittes-99", 2}, {"Fremdes-00", std::nullopt}};
    for (const auto &c : cases) {
        const auto checked = checkScorePost(requestBody(30, 95, "Max", c.madeWith), Bounds, secrets);
        if (c.matched) {
            ASSERT_TRUE(std::holds_alternative<Submission>(checked)) << c.madeWith;
            EXPECT_EQ(std::get<Submission>(checked).secret, *c.matched);
        } else {
            ASSERT_TRUE(std::holds_alternative<RejectReason>(checked));
            EXPECT_EQ(std::get<RejectReason>(checked), RejectReason::checkValue);
        }
    }
}
