#pragma once

#include "Calendar.h"
#include "ScoreValues.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace duplora::scores {

// The top lists as pages for people: HTML5 in UTF-8 with the game's look (its
// dark blue and lavender, the logo, the card back), one stylesheet in the page
// and no script. Numbers stand right-aligned under right-aligned titles in
// tabular figures; names are escaped and wrap, never cut. A dark variant
// follows the visitor's preference, and the page prints plainly.
//
// Links are relative: the main page lives at <base> (and <base>highscore), a
// month's page one folder deeper at <base>monat/YYYY-MM.

// Where the pages lead out: their own address as players reach them (ending
// in the base path) and the game's web site; each empty when not set. With an
// address, the previews (Open Graph, Twitter) name the page and the logo in
// full; without, the logo by a relative link.
struct PageLinks {
    std::string pageAddress;
    std::string gameSite;
};

struct TopPageContent {
    std::vector<StoredScore> best;   // of all time, best first
    std::vector<StoredScore> month;  // of the current month, best first
    MonthKey current;
    std::vector<MonthKey> pastMonths;  // with scores, the latest first
    std::string chartHtml;             // scoreChartHtml()
    PageLinks links;
};

std::string renderTopPage(const TopPageContent &content);

// The top 10 of one month. `current` tells a past month (and one to come)
// from this one, for the line an empty month shows.
std::string renderMonthPage(MonthKey month, const std::vector<StoredScore> &scores, MonthKey current,
                            const std::vector<MonthKey> &pastMonths, const PageLinks &links = {});

// The best 100 of all time, at <base>top100.
std::string renderLongList(const std::vector<StoredScore> &best, const PageLinks &links = {});

// A score's own page, at <base>spiel/ID: its place, its row among the places
// around it, and the chart with its bands marked.
struct ScorePageContent {
    StoredScore score;
    // The score and its neighbours in the order of all scores, each with its
    // place (1 the best; equal attempts and seconds share one).
    std::vector<StoredScore> around;
    std::vector<std::uint64_t> places;
    std::uint64_t total = 0;  // stored scores
    std::uint64_t worse = 0;  // of those, the ones strictly worse than this one
    std::string chartHtml;    // scoreChartHtml() with this score marked
    PageLinks links;
};

std::string renderScorePage(const ScorePageContent &content);

// &, <, >, " and ' as character references.
std::string htmlEscaped(std::string_view text);

} // namespace duplora::scores
