/*
 * Checks the cached top lists against a real score store: what a newly accepted score changes, how
 * the month list follows the clock, and when scores that came another way show up. The fixture
 * gives each test a fresh database file and one settable clock, which the ledger and the board
 * both read. A score reaches the board in two steps, first through add() into the ledger, then
 * through noteAccepted() or invalidate(). The last two tests need no store and call the renderers
 * and TopLists directly.
 */
#include "TopBoard.h"
#include "TopLists.h"

#include "TopJson.h"
#include "TopPage.h"
#include "ScoreLedger.h"
#include "Sqlite.h"
#include "SqliteScoreTable.h"
#include "Eventually.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace duplora::scores;

namespace {

// Mid-month, mid-day: far from a month's turn in any time zone.
constexpr std::int64_t May15 = 1'715'774'400'000;  // 2024-05-15 12:00 UTC
// In milliseconds. The type matters: 30 * Day is 2,592,000,000, more than a 32-bit int holds.
constexpr std::int64_t Day = 24 * 3600 * 1000;

class TopBoardTest : public ::testing::Test {
protected:
    TopBoardTest()
    {
        open();
    }

    void open()
    {
        StoreOptions options;
        // Reads the clock anew at each call, so a test that moves now moves the ledger's time too.
        options.now = [this] { return now.load(); };
        store = std::make_unique<ScoreLedger>(std::make_unique<SqliteScoreTable>(folder.file("scores.sqlite")), options);
    }

    // Waits until the ledger has answered, which also keeps the promise alive for the callback
    // that refers to it. std::get throws if the answer is anything but a Placement.
    StoredScore add(const std::string &name, std::int32_t attempts, std::int32_t seconds)
    {
        std::promise<SubmitResult> result;
        store->submit({name, attempts, seconds}, [&](SubmitResult r) { result.set_value(std::move(r)); });
        return std::get<Placement>(result.get_future().get()).score;
    }

    // Stores `count` scores at once, as another program would, before the
    // store is opened again: 40 to 89 attempts, 100 to 299 seconds.
    void storeMany(int count)
    {
        // Closes the old ledger first; the assignment in open() would destroy it only after the
        // new one had been built on the same file.
        store.reset();
        // i runs from 0 to count - 1; row 57, for example, gets 47 attempts and 157 seconds. All
        // rows are dated the day before May15, so they fall in the same month.
        SqliteDatabase(folder.file("scores.sqlite"), false)
            .execute(("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                      std::to_string(count) +
                      ") INSERT INTO scores (name, attempts, seconds, accepted_at, placed_rank, placed_count) "
                      "SELECT 'Many' || i, 40 + i % 50, 100 + i % 200, " +
                      std::to_string(May15 - Day) + ", 1, 1 FROM n")
                         .c_str());
        open();
    }

    // Members are destroyed in reverse order: the ledger goes first, while its clock and its file
    // still exist, and the folder last.
    TempFolder folder;
    std::atomic<std::int64_t> now{May15};
    std::unique_ptr<ScoreLedger> store;
};

} // namespace

TEST_F(TopBoardTest, pageIsKeptUntilANewScoreEntersTheTopTen)
{
    storeMany(5000);  // so that one score more moves no rounded figure of the chart
    // 30 to 39 attempts, all better than the 40 or more of the stored crowd, so these ten fill the
    // top ten.
    for (int i = 0; i < 10; ++i)
        add("P" + std::to_string(i), 30 + i, 60);
    TopBoard board(*store, [this] { return now.load(); });
    const auto page = board.page();
    const auto json100 = board.json(100);
    const auto json5 = board.json(5);
    const auto longList = board.longList();
    EXPECT_EQ(board.longList(), longList);

    // 40 attempts in 99 seconds beats the crowd's best, 40 in 100, by one second.
    board.noteAccepted(add("Slow", 40, 99));  // 11th: only the longer lists change
    EXPECT_EQ(board.page(), page);
    EXPECT_EQ(board.json(5), json5);
    EXPECT_NE(board.longList(), longList);
    EXPECT_NE(board.longList()->body.find("<tr><td>11</td><td>Slow</td>"), std::string::npos);
    EXPECT_NE(board.json(100), json100);
    EXPECT_NE(board.json(100)->body.find("Slow"), std::string::npos);

    board.noteAccepted(add("Fast", 27, 10));  // 1st
    EXPECT_NE(board.page(), page);
    EXPECT_NE(board.page()->body.find("<td class=\"podium\">1</td><td>Fast</td><td>27</td><td>00:10</td>"), std::string::npos);
    EXPECT_NE(board.json(5), json5);
}

TEST_F(TopBoardTest, monthListTurnsWithTheMonth)
{
    // The name is only a label: this score is accepted on May 15.
    add("April", 27, 10);
    now += 20 * Day;  // early June
    add("June", 50, 100);
    TopBoard board(*store, [this] { return now.load(); });
    const std::string page = board.page()->body;
    EXPECT_NE(page.find("Top 10 im Juni 2024"), std::string::npos);
    // This month's list comes first, all time's after it.
    const auto monthAt = page.find("Top 10 im");
    // Cuts out the text between the two headings, since a search of the whole page would also
    // reach the all-time list.
    const auto month = page.substr(monthAt, page.find("Top 10 aller Zeiten") - monthAt);
    EXPECT_EQ(month.find("April"), std::string::npos);
    EXPECT_NE(month.find("June"), std::string::npos);

    // Only the clock moves here; without a new score or invalidate(), the same board has to notice
    // the new month.
    now += 30 * Day;  // July: nobody has played yet
    const std::string july = board.page()->body;
    EXPECT_NE(july.find("Top 10 im Juli 2024</h2>\n<p class=\"empty\">Noch keine Punktestände.</p>"),
              std::string::npos);
}

TEST_F(TopBoardTest, invalidateReadsScoresThatCameAnotherWay)
{
    TopBoard board(*store, [this] { return now.load(); });
    // Asked for once before the score is added, so that the board already has a page to keep.
    board.page();
    add("Elsewhere", 40, 40);  // not noted: another instance took it
    EXPECT_EQ(board.page()->body.find("Elsewhere"), std::string::npos);
    board.invalidate();
    // Polled, because the first page after invalidate() need not hold the new score yet.
    EXPECT_TRUE(eventually([&] { return board.page()->body.find("Elsewhere") != std::string::npos; }));
}

TEST(Pages, namesAreEscapedForHtmlAndJson)
{
    // The name is Latin-1, where F6 is one byte for ö; both outputs must carry it as the UTF-8
    // pair C3 B6.
    const std::vector<StoredScore> scores = {{1, "J\xF6rg <&> \"Co\" 'x'", 44, 73, May15}};
    const std::string page = renderTopPage({scores, scores, monthKeyOf(May15), {}, "", {}});
    EXPECT_NE(page.find("<td>J\xC3\xB6rg &lt;&amp;&gt; &quot;Co&quot; &#39;x&#39;</td>"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);

    const std::string json = topJson(scores, scores, 10, monthKeyOf(May15).startMs());
    EXPECT_NE(json.find(R"("name":"J)" "\xC3\xB6" R"(rg \u003c\u0026\u003e \"Co\" 'x'")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("rank":1,)"), std::string::npos);
    EXPECT_NE(json.find(R"("time":"01:13")"), std::string::npos);
    EXPECT_NE(json.find(R"("accepted":"2024-05-15T12:00:00Z")"), std::string::npos);
    EXPECT_EQ(topJson(scores, {}, 10, monthKeyOf(May15).startMs()).find(R"("month":{"start":"2024-05-01","top":[]})"),
              topJson(scores, {}, 10, monthKeyOf(May15).startMs()).find(R"("month")"));
}

// The lists themselves: in the order of all scores (attempts, seconds, id),
// at most MaxLimit long, a score noted twice counted once, and the months
// with scores linked latest first.
TEST(TopLists, noteKeepsTheOrderTheLimitAndEachScoreOnce)
{
    const MonthKey may{2024, 5}, april{2024, 4}, march{2024, 3};
    TopLists lists;
    // The accepted time is 0 throughout; the month a score counts in is the one passed to note().
    const auto score = [](std::int64_t id, std::int32_t attempts, std::int32_t seconds) {
        return StoredScore{id, "Spieler", attempts, seconds, 0};
    };
    EXPECT_TRUE(lists.note(score(1, 40, 90), may).firstOfMonth);
    const auto second = lists.note(score(2, 40, 80), may);
    // Positions count from 0: 80 seconds beats 90 at equal attempts, so score 2 goes in front in
    // both lists.
    EXPECT_EQ(second.best, 0u);
    EXPECT_EQ(second.month, 0u);
    EXPECT_FALSE(second.firstOfMonth);
    EXPECT_EQ(lists.note(score(3, 40, 80), march).best, 1u);  // equal: the earlier id first
    const auto again = lists.note(score(2, 40, 80), may);
    // MaxLimit is one past the last possible position and stands for "not entered".
    EXPECT_EQ(again.best, TopLists::MaxLimit);
    EXPECT_EQ(again.month, TopLists::MaxLimit);
    std::vector<std::int64_t> ids;
    for (const auto &s : lists.best())
        ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 1}));
    EXPECT_EQ(lists.month(may).size(), 2u);
    EXPECT_TRUE(lists.month(april).empty());
    EXPECT_EQ(lists.monthsBefore(may, 12), (std::vector<MonthKey>{march}));
    // Both May and March lie before June; the limit of 1 keeps the later.
    EXPECT_EQ(lists.monthsBefore(MonthKey{2024, 6}, 1), (std::vector<MonthKey>{may}));

    // 30 attempts beats every earlier score, so this many push all three out, and the highest id
    // ends up last.
    for (std::int64_t id = 10; id < 10 + static_cast<std::int64_t>(TopLists::MaxLimit); ++id)
        lists.note(score(id, 30, 60), april);
    EXPECT_EQ(lists.best().size(), TopLists::MaxLimit);
    EXPECT_EQ(lists.best().back().id, 10 + static_cast<std::int64_t>(TopLists::MaxLimit) - 1);
    EXPECT_EQ(lists.note(score(500, 50, 60), april).best, TopLists::MaxLimit);  // not among the best
}
