/*
 * Keeps the top lists in memory behind one mutex and hands out pages and JSON texts rendered from
 * them. Requests first move the month on if it has turned, then take the text from the cache,
 * which gets a lambda to render it with. A new score is worked into the lists in place. A
 * background thread replaces them with a fresh read when asked, reading without the lock so that
 * requests go on meanwhile, and then adds the scores noted during that read.
 */
#include "TopBoard.h"

#include "TopJson.h"
#include "ScoreLedger.h"
#include "TopPage.h"

#include <algorithm>

namespace duplora::scores {

namespace {

// Between tries to read the lists while the database is away.
constexpr auto RetryPause = std::chrono::seconds(1);

} // namespace

TopBoard::TopBoard(ScoreLedger &ledger, std::function<std::int64_t()> now, PageLinks links)
    : ledger_(ledger), now_(std::move(now)), links_(std::move(links))
{
    // The month has to be set before install(), which picks the past months by current_. No lock
    // is needed, since the reader thread starts last.
    const std::int64_t nowMs = now_();
    setMonth(monthKeyOf(nowMs).startMs());
    install(read(nowMs));
    reader_ = std::jthread([this](std::stop_token stop) { readAgainAndAgain(stop); });
}

TopBoard::Lists TopBoard::read(std::int64_t nowMs)
{
    Lists lists;
    lists.top = TopLists::read(ledger_, nowMs);
    for (const PlayCount &count : ledger_.playCounts()) {
        lists.chart.add(count.attempts, count.minutes, count.count);
        // Kept so that install() can tell whether a noted score is already in these counts.
        lists.chartLastIds[{count.attempts, count.minutes}] = count.lastId;
    }
    return lists;
}

// Needs mutex_ (or the constructor).
void TopBoard::install(Lists lists)
{
    lists_ = std::move(lists);
    // Scores noted while the read ran may have come too late for it.
    for (const StoredScore &score : notedDuringRead_) {
        lists_.top.note(score, monthKeyOf(score.acceptedAtMs));
        // Ids are taken to grow: if the read counted 27 attempts in minute 1 up to id 500, a noted
        // score 498 is skipped and 501 is added.
        const auto counted = lists_.chartLastIds.find({score.attempts, score.seconds / 60});
        if (counted == lists_.chartLastIds.end() || score.id > counted->second)
            lists_.chart.add(score.attempts, score.seconds / 60);
    }
    notedDuringRead_.clear();
    chartHtml_ = scoreChartHtml(lists_.chart);
    chartChanged_ = false;
    linkPastMonths();
    dropRendered();
}

void TopBoard::readAgainAndAgain(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (true) {
        if (!changed_.wait(lock, stop, [this] { return done_ < wanted_; }))
            return;  // stopped
        // Remembered before the read: an invalidate() during it raises wanted_ beyond this value,
        // so the loop reads once more. Several calls made before it share one read.
        const std::uint64_t asked = wanted_;
        lock.unlock();
        std::optional<Lists> lists;
        try {
            lists = read(now_());
        } catch (const std::exception &) {
            // The lists read last stay; try again in a while.
        }
        lock.lock();
        if (!lists) {
            // The predicate is never true, so only the pause running out or a stop ends the wait;
            // invalidate() cannot shorten it. The lock is free meanwhile, and done_ stays behind
            // wanted_, so scores go on being noted.
            changed_.wait_for(lock, stop, RetryPause, [] { return false; });
            if (stop.stop_requested())
                return;
            continue;
        }
        install(std::move(*lists));
        // The month may have turned since the read began.
        followTheClock();
        done_ = asked;
    }
}

void TopBoard::setMonth(std::int64_t monthStart)
{
    monthStart_ = monthStart;
    current_ = monthKeyOf(monthStart);
    nextMonthStart_ = current_.next().startMs();
}

void TopBoard::followTheClock()
{
    const std::int64_t nowMs = now_();
    // Within the month read last nothing needs the time zone (mktime is slow).
    if (nowMs >= monthStart_ && nowMs < nextMonthStart_)
        return;
    setMonth(monthKeyOf(nowMs).startMs());
    linkPastMonths();
    dropRendered();
}

void TopBoard::linkPastMonths()
{
    pastMonths_ = lists_.top.monthsBefore(current_, PastMonthsLinked);
}

void TopBoard::dropRendered()
{
    rendered_.clear();
}

std::shared_ptr<const RenderedPage> TopBoard::page()
{
    std::lock_guard lock(mutex_);
    followTheClock();
    // The chart is drawn again only when a page is asked for, however many scores came in between,
    // and the page is dropped only if the drawing differs.
    if (chartChanged_) {
        chartChanged_ = false;
        if (std::string html = scoreChartHtml(lists_.chart); html != chartHtml_) {
            chartHtml_ = std::move(html);
            rendered_.dropPage();
        }
    }
    return rendered_.page([this] {
        return renderTopPage(
            {lists_.top.best(), lists_.top.month(current_), current_, pastMonths_, chartHtml_, links_});
    });
}

std::shared_ptr<const RenderedPage> TopBoard::longList()
{
    std::lock_guard lock(mutex_);
    followTheClock();
    return rendered_.longList([this] { return renderLongList(lists_.top.best(), links_); });
}

std::shared_ptr<const RenderedPage> TopBoard::json(std::size_t limit)
{
    std::lock_guard lock(mutex_);
    followTheClock();
    return rendered_.json(
        limit, [&] { return topJson(lists_.top.best(), lists_.top.month(current_), limit, monthStart_); });
}

std::shared_ptr<const RenderedPage> TopBoard::monthPage(MonthKey key)
{
    std::lock_guard lock(mutex_);
    followTheClock();
    return rendered_.monthPage(
        key, [&] { return renderMonthPage(key, lists_.top.month(key), current_, pastMonths_, links_); });
}

std::shared_ptr<const RenderedPage> TopBoard::monthJson(MonthKey key, std::size_t limit)
{
    std::lock_guard lock(mutex_);
    followTheClock();
    // Qualified because the member of the same name hides the free function.
    return rendered_.monthJson(
        key, limit, [&] { return duplora::scores::monthJson(lists_.top.month(key), limit, key.startMs()); });
}

std::string TopBoard::chartHtml(ChartMark you)
{
    std::lock_guard lock(mutex_);
    return scoreChartHtml(lists_.chart, you);
}

void TopBoard::noteAccepted(const StoredScore &score)
{
    std::lock_guard lock(mutex_);
    // A read is due or under way and may miss this score, so install() gets it again.
    if (done_ < wanted_)
        notedDuringRead_.push_back(score);
    followTheClock();
    lists_.chart.add(score.attempts, score.seconds / 60);
    chartChanged_ = true;
    const bool thisMonth = score.acceptedAtMs >= monthStart_ && score.acceptedAtMs < nextMonthStart_;
    const MonthKey month = thisMonth ? current_ : monthKeyOf(score.acceptedAtMs);
    const auto places = lists_.top.note(score, month);
    std::size_t place = places.best;
    const std::size_t monthPlace = places.month;
    if (thisMonth) {
        // The top page shows this month beside all time, so the better place counts: 40 overall
        // and 3 this month gives 3. For another month only the overall place matters there.
        place = std::min(place, monthPlace);
    } else if (places.firstOfMonth && month < current_) {
        // Another month to link from every page.
        linkPastMonths();
        dropRendered();
    }
    rendered_.scoreEntered(place, month, monthPlace);
}

void TopBoard::invalidate()
{
    {
        std::lock_guard lock(mutex_);
        // Raised under the mutex, so the reader cannot miss it between testing its condition and
        // going to sleep.
        ++wanted_;
    }
    changed_.notify_all();
}

} // namespace duplora::scores
