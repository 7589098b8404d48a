// The top-10 page's parts: month names in addresses, entity tags, the chart of
// how everyone plays, and the month pages and their links read from a store.
#include "Calendar.h"
#include "PageAssets.h"
#include "RenderedPage.h"
#include "ScoreChart.h"
#include "ScoreLedger.h"
#include "SqliteScoreTable.h"
#include "TempFolder.h"
#include "TopBoard.h"
#include "TopJson.h"
#include "TopLists.h"
#include "TopPage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <future>

using namespace duplora::scores;

namespace {

constexpr std::int64_t May15 = 1'715'774'400'000;  // 2024-05-15 12:00 UTC
constexpr std::int64_t Day = 24 * 3600 * 1000;

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(MonthKey, onlyAPlainYearAndMonthIsAMonth)
{
    const struct {
        const char *text;
        std::optional<MonthKey> month;
    } cases[] = {
        {"2026-11", MonthKey{2026, 11}}, {"1970-01", MonthKey{1970, 1}}, {"9999-12", MonthKey{9999, 12}},
        {"2026-13", std::nullopt},       {"2026-00", std::nullopt},      {"2026-1", std::nullopt},
        {"26-11", std::nullopt},         {"2026/11", std::nullopt},      {"2026-11-01", std::nullopt},
        {"+026-11", std::nullopt},       {"2026-1a", std::nullopt},      {"1969-12", std::nullopt},
        {"", std::nullopt},              {"2026-11 ", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseMonthKey(c.text), c.month) << c.text;
}

// TZ is Europe/Berlin (tests/server/CMakeLists.txt): months that change their
// offset and the turn of the year.
TEST(MonthKey, aMonthRunsFromItsFirstMomentToTheNextMonthsFirst)
{
    for (const MonthKey month : {MonthKey{2024, 3}, MonthKey{2024, 10}, MonthKey{2024, 12}, MonthKey{2025, 1}}) {
        EXPECT_EQ(monthKeyOf(month.startMs()), month) << month.text();
        EXPECT_EQ(monthKeyOf(month.next().startMs() - 1), month) << month.text();
        EXPECT_EQ(month.next().previous(), month);
    }
    EXPECT_EQ(MonthKey({2024, 3}).startMs(), 1'709'247'600'000);  // 2024-02-29 23:00 UTC
    EXPECT_EQ(MonthKey({2024, 12}).next(), MonthKey({2025, 1}));
    EXPECT_EQ(MonthKey({2026, 3}).germanName(), "März 2026");
}

// The zone the dates follow, named on the page: Central Europe's in German,
// one name where the zone keeps no summer time.
// Weeks start on Monday, local time (the tests' TZ is Europe/Berlin): across
// a month's and a year's end and the nights the clocks change.
TEST(Calendar, weeksStartOnMondayAndDaysAtLocalMidnight)
{
    const struct {
        LocalDate day;  // at noon
        LocalDate monday;
    } cases[] = {
        {{2024, 5, 13}, {2024, 5, 13}},   // a Monday
        {{2024, 5, 19}, {2024, 5, 13}},   // a Sunday
        {{2025, 1, 1}, {2024, 12, 30}},   // a Wednesday, the week from the year before
        {{2024, 3, 31}, {2024, 3, 25}},   // the Sunday summer time starts
        {{2024, 10, 27}, {2024, 10, 21}}, // the Sunday it ends
        {{2024, 10, 28}, {2024, 10, 28}},
    };
    for (const auto &c : cases) {
        const auto monday = weekStartOf(c.day.startMs() + 12 * 3'600'000);
        EXPECT_EQ(monday.iso(), c.monday.iso()) << c.day.iso();
        EXPECT_EQ(weekStartOf(c.day.startMs()).iso(), c.monday.iso()) << c.day.iso() << " at midnight";
        EXPECT_EQ(weekStartOf(c.day.startMs() - 1).iso(), weekStartOf(c.day.startMs() - 3'600'000).iso())
            << "the last moment of the day before " << c.day.iso();
    }
    EXPECT_EQ(LocalDate({2024, 3, 31}).startMs(), 1'711'839'600'000);  // 2024-03-30 23:00 UTC
    EXPECT_EQ(LocalDate({2024, 4, 1}).startMs(), 1'711'922'400'000);   // 2024-03-31 22:00 UTC: a day of 23 hours
    EXPECT_EQ(localDateOf(LocalDate({2024, 10, 28}).startMs()).iso(), "2024-10-28");
}

TEST(Calendar, namesTheZoneOfTheDates)
{
    EXPECT_EQ(zoneName(May15), "MEZ/MESZ");  // the tests' TZ
    const std::string page = renderTopPage({{}, {}, monthKeyOf(May15), {}, "", {}});
    EXPECT_NE(page.find("Datum und Monat in MEZ/MESZ (die Zeit des Servers)."), std::string::npos);
    const char *zone = std::getenv("TZ");
    const std::string kept = zone ? zone : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(zoneName(May15), "UTC");
    ::setenv("TZ", kept.c_str(), 1);
    ::tzset();
}

TEST(RenderedPage, ifNoneMatchNamesTheTag)
{
    const auto page = renderedPage("<p>x</p>");
    const std::string tag = page->etag;
    EXPECT_EQ(tag.size(), 18u);
    EXPECT_NE(renderedPage("<p>y</p>")->etag, tag);
    const struct {
        std::string header;
        bool matches;
    } cases[] = {
        {tag, true},           {"W/" + tag, true},  {"\"0\", " + tag, true}, {" " + tag + " ,\"1\"", true},
        {"*", true},           {"", false},         {"\"0\"", false},        {tag.substr(1, 16), false},
        {tag + "x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(etagMatches(c.header, tag), c.matches) << c.header;
}

// Which row a score is counted in: the first and last bands of each chart and
// the edges between two bands.
TEST(ScoreChart, eachScoreFallsIntoItsBand)
{
    const struct {
        std::int32_t attempts;
        std::int32_t minutes;
        const char *attemptsRow;
        const char *timeRow;
    } cases[] = {
        {27, 0, "bis 29", "0–1 min"}, {29, 1, "bis 29", "1–2 min"}, {30, 4, "30–34", "4–5 min"},
        {49, 6, "45–49", "6–7 min"},      {74, 9, "70–74", "9–10 min"}, {75, 10, "ab 75", "ab 10 min"},
        {500, 6000, "ab 75", "ab 10 min"},
    };
    for (const auto &c : cases) {
        PlayBands bands;
        bands.add(c.attempts, c.minutes);
        const std::string html = scoreChartHtml(bands);
        // The one band that holds every game says 100 % in the table beside the picture.
        EXPECT_NE(html.find(std::string("<tr><td>") + c.attemptsRow + "</td><td>100 %</td><td>100 %</td></tr>"),
                  std::string::npos)
            << c.attempts;
        EXPECT_NE(html.find(std::string("<tr><td>") + c.timeRow + "</td><td>100 %</td><td>100 %</td></tr>"),
                  std::string::npos)
            << c.minutes;
    }
}

TEST(ScoreChart, saysWhereFortyFiveAttemptsStand)
{
    PlayBands bands;
    bands.add(28, 2, 10);  // 10 %
    bands.add(42, 3, 40);  // 40 %, 50 % up to here
    bands.add(47, 3, 30);  // 30 %, 80 %
    bands.add(120, 40, 20);
    const std::string html = scoreChartHtml(bands);
    EXPECT_NE(html.find("<tr><td>45–49</td><td>30 %</td><td>80 %</td></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("Die Hälfte aller Spiele brauchte höchstens 44 Versuche."), std::string::npos);
    EXPECT_NE(html.find("<title id=\"versuche-titel\">Spiele nach Versuchen</title>"), std::string::npos);
    EXPECT_NE(html.find("role=\"img\" aria-labelledby=\"versuche-titel versuche-text\""), std::string::npos);
    // The longest bar belongs to the band with most games; an empty band has none.
    EXPECT_NE(html.find("h128v16"), std::string::npos);
    EXPECT_EQ(occurrences(html, "v16h-"), 4u + 3u);  // four bands of attempts, three of time
    EXPECT_NE(html.find("Gezählt aus 100 Spielen."), std::string::npos);
    EXPECT_NE(html.find("<desc id=\"versuche-text\">Aus 100 Spielen. Die Hälfte"), std::string::npos);

    EXPECT_NE(scoreChartHtml(PlayBands()).find("Sobald die ersten Spiele eingetragen sind"), std::string::npos);
}

// "You" in both figures: the band's bar in a colour of its own with "du"
// beside it, the description and the table's row; without a mark, none.
TEST(ScoreChart, marksTheBandsOfYourScore)
{
    PlayBands bands;
    bands.add(28, 2, 10);
    bands.add(47, 3, 30);
    const std::string html = scoreChartHtml(bands, ChartMark{45, 3});
    EXPECT_EQ(occurrences(html, "<path class=\"bar you\""), 2u);
    EXPECT_EQ(occurrences(html, ">du</text>"), 2u);
    EXPECT_NE(html.find("Dein Spiel steht in der Zeile 45–49."), std::string::npos);
    EXPECT_NE(html.find("Dein Spiel steht in der Zeile 3–4 min."), std::string::npos);
    EXPECT_NE(html.find("<tr class=\"you\"><td>45–49 (du)</td><td>75 %</td>"), std::string::npos) << html;
    // A band without games still says where you are, beside an empty bar.
    EXPECT_EQ(occurrences(scoreChartHtml(bands, ChartMark{100, 3}), ">du</text>"), 2u);
    EXPECT_EQ(scoreChartHtml(bands).find("du<"), std::string::npos);
}

// A score's own page: its place in the heading, its row marked among its
// neighbours, each with its own place, and the sentence of how it compares.
TEST(TopPage, aScoresPageMarksItsRow)
{
    const std::vector<StoredScore> around = {
        {7, "Ben", 44, 70, May15}, {3, "J\xF6rg <&>", 45, 73, May15}, {9, "Zo\xEB", 45, 73, May15}, {4, "Ida", 50, 60, May15}};
    const struct {
        std::size_t self;
        std::uint64_t total, worse;
        const char *sentence;
    } cases[] = {
        {1, 25, 17, "Mit 45 Versuchen warst du besser als 68 % aller Spiele."},
        {3, 4, 0, "Mit 50 Versuchen warst du besser als 0 % aller Spiele."},
        {0, 1, 0, "Es ist das erste eingetragene Spiel."},
    };
    for (const auto &c : cases) {
        ScorePageContent content;
        content.score = around[c.self];
        content.around = c.total == 1 ? std::vector<StoredScore>{around[0]} : around;
        content.places = {5, 6, 6, 8};
        content.total = c.total;
        content.worse = c.worse;
        content.chartHtml = "<section>chart</section>";
        const std::string page = renderScorePage(content);
        EXPECT_NE(page.find(c.sentence), std::string::npos) << c.sentence;
        EXPECT_EQ(occurrences(page, "<tr class=\"you\" aria-current=\"true\">"), 1u);
        EXPECT_NE(page.find("<section>chart</section>"), std::string::npos);
        EXPECT_EQ(page.find("<script"), std::string::npos);
    }
    ScorePageContent content{around[1], around, {5, 6, 6, 8}, 25, 17, "", {}};
    const std::string page = renderScorePage(content);
    EXPECT_NE(page.find("<h1><img src=\"../static/card-back.png"), std::string::npos);
    EXPECT_NE(page.find("Platz 6 von 25</h1>"), std::string::npos);
    EXPECT_NE(page.find("<tr class=\"you\" aria-current=\"true\"><td>6</td><td>Jörg &lt;&amp;&gt;</td>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<tr><td>6</td><td>Zoë</td>"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>8</td><td>Ida</td>"), std::string::npos);
    EXPECT_EQ(page.find("<&>"), std::string::npos);
}

// Equal attempts and seconds share a place (1., 1., 3.) on the page and in
// the JSON, as the answer to a post counts; the earlier game stands first.
TEST(TopPage, equalGamesShareAPlace)
{
    const std::vector<StoredScore> scores = {{1, "A", 27, 58, May15}, {2, "B", 27, 58, May15},
                                             {3, "C", 27, 59, May15}, {4, "D", 28, 40, May15},
                                             {5, "E", 28, 40, May15}, {6, "F", 28, 40, May15},
                                             {7, "G", 29, 10, May15}};
    EXPECT_EQ(TopLists::places(scores), (std::vector<std::uint64_t>{1, 1, 3, 4, 4, 4, 7}));
    const std::string page = renderTopPage({scores, {}, monthKeyOf(May15), {}, "", {}});
    for (const char *row : {"<td class=\"podium\">1</td><td>A</td>", "<td class=\"podium\">1</td><td>B</td>",
                            "<td class=\"podium\">3</td><td>C</td>", "<tr><td>4</td><td>F</td>",
                            "<tr><td>7</td><td>G</td>"})
        EXPECT_NE(page.find(row), std::string::npos) << row;
    const std::string json = topJson(scores, {}, 10, May15);
    EXPECT_NE(json.find(R"({"rank":1,"name":"B")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"({"rank":4,"name":"F")"), std::string::npos) << json;
}

// This month first, then all time; the best 100 are a page of their own,
// linked once there are more than ten.
TEST(TopPage, thisMonthFirstAndTheLongListBehindALink)
{
    std::vector<StoredScore> scores;
    for (int i = 0; i < 120; ++i)
        scores.push_back({i + 1, "P" + std::to_string(i), 30 + i, 60, May15});
    const std::string page = renderTopPage({scores, scores, monthKeyOf(May15), {}, "", {}});
    EXPECT_LT(page.find("Top 10 im Mai 2024"), page.find("Top 10 aller Zeiten"));
    EXPECT_NE(page.find("<a href=\"top100\">Die besten 100 aller Zeiten</a>"), std::string::npos);
    EXPECT_EQ(page.find(">P10<"), std::string::npos);
    EXPECT_EQ(renderTopPage({{scores.begin(), scores.begin() + 10}, {}, monthKeyOf(May15), {}, "", {}}).find("top100"),
              std::string::npos);
    const std::string longList = renderLongList(scores);
    EXPECT_EQ(occurrences(longList, "</td></tr>"), 100u);
    EXPECT_NE(longList.find("<tr><td>100</td><td>P99</td>"), std::string::npos);
    EXPECT_EQ(longList.find(">P100<"), std::string::npos);
}

// A band with games never reads "0 %", nor one short of all "100 %"; the
// number of games is exact below a thousand, then rounded to two figures.
TEST(ScoreChart, sharesNeverHideAGameAndTheTotalIsSaid)
{
    PlayBands few;
    few.add(30, 2, 1);
    few.add(50, 3, 998);
    few.add(80, 4, 1);
    const std::string html = scoreChartHtml(few);
    EXPECT_NE(html.find("<tr><td>30–34</td><td>&lt; 1 %</td><td>&lt; 1 %</td></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("<tr><td>50–54</td><td>&gt; 99 %</td><td>&gt; 99 %</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>ab 75</td><td>&lt; 1 %</td><td>100 %</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>bis 29</td><td>0 %</td><td>0 %</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("Gezählt aus rund 1.000 Spielen."), std::string::npos);
    const struct {
        std::uint64_t total;
        const char *said;
    } totals[] = {{1, "1 Spiel."}, {999, "999 Spielen."}, {12'345, "rund 12.000 Spielen."},
                  {1'049'999, "rund 1.000.000 Spielen."}, {1'050'000, "rund 1.100.000 Spielen."}};
    for (const auto &t : totals) {
        PlayBands bands;
        bands.add(40, 3, t.total);
        EXPECT_NE(scoreChartHtml(bands).find(std::string("Gezählt aus ") + t.said), std::string::npos) << t.total;
    }
}

// A link pasted into a chat shows a title, a description and the logo; with
// the pages' address set, the page and the logo by full addresses and the
// game's site linked from the page.
TEST(TopPage, previewsAndTheWayToTheGame)
{
    const std::vector<StoredScore> scores = {{1, "Mia", 44, 73, May15}};
    const PageLinks links{"https://punkte.example.org/d/", "https://www.example.org/duplora/"};
    const std::string page = renderTopPage({scores, scores, monthKeyOf(May15), {}, "", links});
    for (const std::string &tag :
         {std::string("<meta property=\"og:title\" content=\"Duplora – Highscore\">"),
          std::string("<meta property=\"og:description\" content=\"Die besten Spiele des Monats und aller Zeiten"),
          "<meta property=\"og:image\" content=\"https://punkte.example.org/d/" + pageAssetLink("logo@3x.jpg") + "\">",
          std::string("<meta property=\"og:url\" content=\"https://punkte.example.org/d/\">"),
          std::string("<meta name=\"twitter:card\" content=\"summary\">"),
          std::string("<a href=\"https://www.example.org/duplora/\">Duplora spielen</a>: das Spiel für Windows "
                      "(Installer oder Zip) und Linux (Paket)")})
        EXPECT_NE(page.find(tag), std::string::npos) << tag;
    const std::string plain = renderTopPage({scores, scores, monthKeyOf(May15), {}, "", {}});
    EXPECT_NE(plain.find("<meta property=\"og:image\" content=\"" + pageAssetLink("logo@3x.jpg") + "\">"),
              std::string::npos);
    EXPECT_EQ(plain.find("og:url"), std::string::npos);
    EXPECT_EQ(plain.find("Duplora spielen"), std::string::npos);

    ScorePageContent content{{7, "J\xF6rg <&>", 45, 73, May15}, {{7, "J\xF6rg <&>", 45, 73, May15}}, {3}, 40, 30, "",
                             links};
    const std::string own = renderScorePage(content);
    EXPECT_NE(own.find("<meta property=\"og:title\" content=\"Duplora – Platz 3 von 40: Jörg &lt;&amp;&gt;\">"),
              std::string::npos);
    EXPECT_NE(own.find("content=\"Jörg &lt;&amp;&gt;: 45 Versuche in 01:13, besser als 75 % aller Spiele.\">"),
              std::string::npos);
    EXPECT_NE(own.find("<meta property=\"og:url\" content=\"https://punkte.example.org/d/spiel/7\">"),
              std::string::npos);
    EXPECT_NE(renderMonthPage({2024, 4}, scores, {2024, 5}, {}, links)
                  .find("<meta property=\"og:url\" content=\"https://punkte.example.org/d/monat/2024-04\">"),
              std::string::npos);
}

TEST(TopPage, namesAreWhole)
{
    const std::string name = "Ein_sehr_langer_Name_";
    const std::vector<StoredScore> scores = {{1, name, 44, 73, May15}};
    const std::string page = renderTopPage({scores, scores, monthKeyOf(May15), {{2024, 4}}, "", {}});
    EXPECT_EQ(occurrences(page, "<td>" + name + "</td>"), 2u);
    EXPECT_NE(page.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_EQ(occurrences(page, "<th scope=\"col\">"), 10u);
    EXPECT_NE(page.find("<a href=\"monat/2024-04\">April 2024</a>"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

namespace {

class MonthBoardTest : public ::testing::Test {
protected:
    MonthBoardTest()
    {
        duplora::scores::StoreOptions options;
        options.now = [this] { return now.load(); };
        store = std::make_unique<duplora::scores::ScoreLedger>(
            std::make_unique<duplora::scores::SqliteScoreTable>(folder.file("scores.sqlite")), options);
    }

    void addAt(std::int64_t at, const std::string &name, std::int32_t attempts)
    {
        now = at;
        std::promise<SubmitResult> result;
        store->submit({name, attempts, 100}, [&](SubmitResult r) { result.set_value(std::move(r)); });
        ASSERT_TRUE(std::holds_alternative<Placement>(result.get_future().get()));
    }

    TempFolder folder;
    std::atomic<std::int64_t> now{May15};
    std::unique_ptr<duplora::scores::ScoreLedger> store;
};

} // namespace

TEST_F(MonthBoardTest, eachMonthHasItsOwnPageAndEveryMonthWithScoresIsLinked)
{
    // A score in each month from January 2023 to May 2024, but none in
    // February 2024: eighteen months, sixteen of them with scores before May.
    for (MonthKey month{2023, 1}; month <= MonthKey{2024, 5}; month = month.next()) {
        if (month != MonthKey{2024, 2})
            addAt(month.startMs() + 14 * Day, "Spieler " + month.text(), 30 + month.month);
    }
    addAt(MonthKey{2024, 4}.startMs() + 20 * Day, "Zweiter April", 27);
    now = May15 + Day;
    TopBoard board(*store, [this] { return now.load(); });

    const std::string page = board.page()->body;
    EXPECT_NE(page.find("<a href=\"monat/2024-04\">April 2024</a>"), std::string::npos);
    EXPECT_EQ(page.find("monat/2024-05"), std::string::npos);  // this month stands on the page itself
    EXPECT_EQ(page.find("monat/2024-02"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"monat/2023-01\">Januar 2023</a>"), std::string::npos);  // the first of all
    EXPECT_EQ(occurrences(page, "<li><a href=\"monat/"), 15u);

    // A month page leads to the months with scores on either side, the
    // last of them to this month; the first has no earlier one.
    const struct {
        MonthKey month;
        const char *previous;
        const char *next;
    } steps[] = {
        {{2024, 3}, "<a rel=\"prev\" href=\"2024-01\">‹ Januar 2024</a>", "<a rel=\"next\" href=\"2024-04\">April 2024 ›</a>"},
        {{2024, 4}, "href=\"2024-03\"", "<a rel=\"next\" href=\"2024-05\">Mai 2024 ›</a>"},
        {{2024, 2}, "href=\"2024-01\"", "href=\"2024-03\""},
        {{2023, 1}, nullptr, "href=\"2023-02\""},
        {{2024, 5}, "href=\"2024-04\"", nullptr},
    };
    for (const auto &step : steps) {
        const std::string monthPage = board.monthPage(step.month)->body;
        const auto nav = monthPage.find("<nav class=\"steps\"");
        ASSERT_NE(nav, std::string::npos) << step.month.text();
        const std::string links = monthPage.substr(nav, monthPage.find("</nav>", nav) - nav);
        EXPECT_EQ(links.find("rel=\"prev\"") != std::string::npos, step.previous != nullptr) << links;
        EXPECT_EQ(links.find("rel=\"next\"") != std::string::npos, step.next != nullptr) << links;
        for (const char *link : {step.previous, step.next}) {
            if (link) {
                EXPECT_NE(links.find(link), std::string::npos) << links;
            }
        }
    }

    const struct {
        MonthKey month;
        std::vector<std::string> shown;  // in order
        const char *emptyLine;
    } cases[] = {
        {{2024, 5}, {"Spieler 2024-05"}, nullptr},
        {{2024, 4}, {"Zweiter April", "Spieler 2024-04"}, nullptr},
        {{2023, 1}, {"Spieler 2023-01"}, nullptr},
        {{2024, 2}, {}, "Im Februar 2024 hat niemand einen Punktestand eingetragen."},
        {{2024, 6}, {}, "Der Juni 2024 hat noch nicht begonnen."},
    };
    for (const auto &c : cases) {
        const std::string monthPage = board.monthPage(c.month)->body;
        EXPECT_NE(monthPage.find("<h1>"), std::string::npos);
        EXPECT_NE(monthPage.find("Top 10 im " + c.month.germanName() + "</h1>"), std::string::npos) << c.month.text();
        std::size_t at = 0;
        for (const std::string &name : c.shown) {
            at = monthPage.find("<td>" + name + "</td>", at);
            EXPECT_NE(at, std::string::npos) << c.month.text() << ": " << name;
        }
        EXPECT_EQ(occurrences(monthPage, "</td></tr>"), c.shown.size()) << c.month.text();
        if (c.emptyLine) {
            EXPECT_NE(monthPage.find(c.emptyLine), std::string::npos) << c.month.text();
        }
        const std::string json = board.monthJson(c.month, 10)->body;
        EXPECT_EQ(occurrences(json, "\"rank\":"), c.shown.size()) << json;
        EXPECT_NE(json.find("\"start\":\"" + c.month.text() + "-01\""), std::string::npos) << json;
    }
}

TEST_F(MonthBoardTest, aNewScoreRebuildsThisMonthsPageAndKeepsItsTag)
{
    addAt(May15, "Erster", 40);
    TopBoard board(*store, [this] { return now.load(); });
    const auto before = board.monthPage({2024, 5});
    const auto april = board.monthPage({2024, 4});
    EXPECT_EQ(board.monthPage({2024, 5}), before);  // kept, not rendered again

    addAt(May15 + Day, "Neuer", 30);
    board.noteAccepted(store->best(1, std::nullopt).front());
    const auto after = board.monthPage({2024, 5});
    EXPECT_NE(after->etag, before->etag);
    EXPECT_NE(after->body.find("<td>Neuer</td>"), std::string::npos);
    EXPECT_EQ(board.monthPage({2024, 4}), april);
}
