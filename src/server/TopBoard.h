#pragma once

#include "MonthKey.h"
#include "RenderedPage.h"
#include "ScoreChart.h"
#include "ScoreStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The top lists and their rendered pages, kept in memory so that a page costs
// no database read. The lists (the best 100 of all time and of this month) are
// read from the store once and then kept up to date from the scores this
// instance accepts and those the store announces from other instances; a
// rendered page or JSON text is dropped only when a new score enters a list, or
// when the month turns. invalidate() makes the next request read the lists from
// the store again, for scores that may have been missed. While the store cannot
// be read, the lists read last are shown (and a new read is tried at most once a
// second); only when none was ever read do page() and json() throw.
//
// The main page also links the last months that have scores and shows how
// everyone plays (ScoreChart), which every accepted score updates; the page is
// rebuilt only when the chart's drawing changes. A month's own lists are read
// when first asked for and kept.
class TopBoard {
public:
    static constexpr std::size_t MaxLimit = 100;

    TopBoard(ScoreStore &store, std::function<std::int64_t()> now);

    static constexpr std::size_t PastMonthsLinked = 12;

    std::shared_ptr<const RenderedPage> page();
    // limit: 1..MaxLimit
    std::shared_ptr<const RenderedPage> json(std::size_t limit);
    // The top 10 page and the JSON of one month, this one or another.
    std::shared_ptr<const RenderedPage> monthPage(MonthKey month);
    std::shared_ptr<const RenderedPage> monthJson(MonthKey month, std::size_t limit);

    // A score accepted by this instance or another (not a duplicate). A score
    // noted twice counts once.
    void noteAccepted(const StoredScore &score);
    void invalidate();

private:
    struct Month {
        std::vector<StoredScore> scores;
        std::shared_ptr<const RenderedPage> page;
        std::map<std::size_t, std::shared_ptr<const RenderedPage>> json;
    };

    // Needs mutex_ and a refresh().
    Month &month(MonthKey key);
    // Reads the lists again when they are stale or the month has turned. Needs mutex_.
    void refresh();

    ScoreStore &store_;
    std::function<std::int64_t()> now_;
    std::mutex mutex_;
    bool stale_ = true;
    bool loaded_ = false;
    std::chrono::steady_clock::time_point retryAt_{};
    std::int64_t monthStart_ = 0;
    std::int64_t nextMonthStart_ = 0;
    std::vector<StoredScore> best_;
    std::vector<StoredScore> month_;
    std::shared_ptr<const RenderedPage> page_;
    std::map<std::size_t, std::shared_ptr<const RenderedPage>> json_;
    std::vector<MonthKey> pastMonths_;  // the latest first
    ScoreChart chart_;
    std::string chartHtml_;
    bool chartChanged_ = false;
    // This month's own page and JSON (its scores are month_), and other
    // months' lists as they are asked for.
    Month current_;
    std::map<MonthKey, Month> months_;
};
