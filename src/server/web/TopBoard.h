#pragma once

#include "Calendar.h"
#include "PageCache.h"
#include "RenderedPage.h"
#include "ScoreChart.h"
#include "ScoreValues.h"
#include "TopLists.h"
#include "TopPage.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace duplora::scores {

class ScoreLedger;

// The top lists (scores/TopLists) and their rendered pages, kept in memory: no
// request ever waits on the database. The lists (the best 100 of all time and
// of every month that has scores) and the chart's counts are read from the ledger
// once at start, and again by a thread of the board's own after
// invalidate(), for scores that may have been missed; in between they follow
// the scores the ledger announces (noteAccepted()). While a read is under way
// or the database is away, the lists read last are shown, with the scores
// noted since. The month turns in memory.
//
// Pages and JSON texts are rendered when first asked for and kept in a
// PageCache; a text is dropped only when a new score enters what it shows,
// when the chart's drawing changes, or when the month turns.
class TopBoard {
public:
    static constexpr std::size_t MaxLimit = TopLists::MaxLimit;
    // Every month with scores is linked from every page.
    static constexpr std::size_t PastMonthsLinked = std::numeric_limits<std::size_t>::max();

    // Reads the lists before it returns; throws when they cannot be read.
    TopBoard(ScoreLedger &ledger, std::function<std::int64_t()> now, PageLinks links = {});
    TopBoard(const TopBoard &) = delete;
    TopBoard &operator=(const TopBoard &) = delete;

    std::shared_ptr<const RenderedPage> page();
    // The best 100 of all time as a page.
    std::shared_ptr<const RenderedPage> longList();
    // limit: 1..MaxLimit
    std::shared_ptr<const RenderedPage> json(std::size_t limit);
    // The top 10 page and the JSON of one month, this one or another.
    std::shared_ptr<const RenderedPage> monthPage(MonthKey month);
    std::shared_ptr<const RenderedPage> monthJson(MonthKey month, std::size_t limit);

    // The chart of all games with one score's bands marked (its own page).
    std::string chartHtml(ChartMark you);

    // A score accepted by this instance or another (not a duplicate). A score
    // noted twice counts once in the lists.
    void noteAccepted(const StoredScore &score);
    // Reads the lists anew, in the background.
    void invalidate();

private:
    struct Lists {
        TopLists top;
        PlayBands chart;
        // The highest id the chart counted, by (attempts, minutes).
        std::map<std::pair<std::int32_t, std::int32_t>, std::int64_t> chartLastIds;
    };

    Lists read(std::int64_t nowMs);
    void install(Lists lists);
    void readAgainAndAgain(std::stop_token stop);
    // Needs mutex_: moves to the month of now when it has turned.
    void followTheClock();
    void setMonth(std::int64_t monthStart);
    void linkPastMonths();
    void dropRendered();

    ScoreLedger &ledger_;
    std::function<std::int64_t()> now_;
    const PageLinks links_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t wanted_ = 0;  // reads asked for by invalidate()
    std::uint64_t done_ = 0;    // of those, the ones read
    std::vector<StoredScore> notedDuringRead_;

    Lists lists_;
    std::int64_t monthStart_ = 0;
    std::int64_t nextMonthStart_ = 0;
    MonthKey current_;
    std::vector<MonthKey> pastMonths_;  // with scores, the latest first
    std::string chartHtml_;
    bool chartChanged_ = false;

    PageCache rendered_;

    // Last: it starts once everything above is there, and is stopped and
    // joined first.
    std::jthread reader_;
};

} // namespace duplora::scores
