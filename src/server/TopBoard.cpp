#include "TopBoard.h"

#include "Pages.h"
#include "TopPage.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace {

constexpr std::size_t PageListLength = 10;
// Other months' lists kept at most; a crawler walking through the years
// replaces the oldest.
constexpr std::size_t MonthsKept = 48;

bool better(const StoredScore &a, const StoredScore &b)
{
    return std::tie(a.attempts, a.seconds, a.id) < std::tie(b.attempts, b.seconds, b.id);
}

// Puts the score into its place among the first `limit`; returns that place
// (0 is the best), or `limit` when it is not among them.
std::size_t insertInto(std::vector<StoredScore> &list, const StoredScore &score, std::size_t limit)
{
    const auto place = std::upper_bound(list.begin(), list.end(), score, better);
    const auto index = static_cast<std::size_t>(place - list.begin());
    if (index >= limit || (place != list.begin() && std::prev(place)->id == score.id))
        return limit;
    list.insert(place, score);
    if (list.size() > limit)
        list.pop_back();
    return index;
}

} // namespace

TopBoard::TopBoard(ScoreStore &store, std::function<std::int64_t()> now) : store_(store), now_(std::move(now)) {}

void TopBoard::refresh()
{
    const std::int64_t nowMs = now_();
    // Within the month read last nothing needs the time zone (mktime is slow).
    if (!stale_ && nowMs >= monthStart_ && nowMs < nextMonthStart_)
        return;
    const std::int64_t monthStart = monthStartMs(nowMs);
    if (!stale_ && monthStart == monthStart_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (loaded_ && now < retryAt_)
        return;
    std::vector<StoredScore> best, month;
    std::vector<MonthKey> pastMonths;
    ScoreChart chart;
    try {
        best = store_.best(MaxLimit, std::nullopt);
        month = store_.best(MaxLimit, monthStart);
        // One index lookup per month, going back from this one.
        for (std::int64_t before = monthStart; pastMonths.size() < PastMonthsLinked;) {
            const auto latest = store_.latestBefore(before);
            if (!latest)
                break;
            pastMonths.push_back(monthKeyOf(*latest));
            before = pastMonths.back().startMs();
        }
        for (const PlayCount &count : store_.playCounts())
            chart.add(count.attempts, count.minutes, count.count);
    } catch (const std::exception &) {
        if (!loaded_)
            throw;
        stale_ = true;  // show what was read last; try again in a while
        retryAt_ = now + std::chrono::seconds(1);
        return;
    }
    best_ = std::move(best);
    month_ = std::move(month);
    pastMonths_ = std::move(pastMonths);
    chart_ = chart;
    chartHtml_ = chart_.html();
    chartChanged_ = false;
    monthStart_ = monthStart;
    nextMonthStart_ = monthKeyOf(monthStart).next().startMs();
    stale_ = false;
    loaded_ = true;
    page_.reset();
    json_.clear();
    current_ = {};
    months_.clear();
}

TopBoard::Month &TopBoard::month(MonthKey key)
{
    const MonthKey current = monthKeyOf(monthStart_);
    if (key == current)
        return current_;
    auto found = months_.find(key);
    if (found != months_.end())
        return found->second;
    Month read;
    if (key < current)  // none can be stored for a month to come
        read.scores = store_.bestBetween(PageListLength, key.startMs(), key.next().startMs());
    if (months_.size() >= MonthsKept)
        months_.erase(months_.begin());
    return months_.emplace(key, std::move(read)).first->second;
}

std::shared_ptr<const RenderedPage> TopBoard::page()
{
    std::lock_guard lock(mutex_);
    refresh();
    if (chartChanged_) {
        chartChanged_ = false;
        if (std::string html = chart_.html(); html != chartHtml_) {
            chartHtml_ = std::move(html);
            page_.reset();
        }
    }
    if (!page_)
        page_ = renderedPage(
            renderTopPage({best_, month_, monthKeyOf(monthStart_), pastMonths_, chartHtml_}));
    return page_;
}

std::shared_ptr<const RenderedPage> TopBoard::json(std::size_t limit)
{
    std::lock_guard lock(mutex_);
    refresh();
    auto &text = json_[limit];
    if (!text)
        text = renderedPage(topJson(best_, month_, limit, monthStart_));
    return text;
}

std::shared_ptr<const RenderedPage> TopBoard::monthPage(MonthKey key)
{
    std::lock_guard lock(mutex_);
    refresh();
    Month &entry = month(key);
    if (!entry.page) {
        const auto &scores = &entry == &current_ ? month_ : entry.scores;
        entry.page = renderedPage(renderMonthPage(key, scores, monthKeyOf(monthStart_), pastMonths_));
    }
    return entry.page;
}

std::shared_ptr<const RenderedPage> TopBoard::monthJson(MonthKey key, std::size_t limit)
{
    std::lock_guard lock(mutex_);
    refresh();
    Month &entry = month(key);
    auto &text = entry.json[limit];
    if (!text) {
        if (&entry == &current_) {
            text = renderedPage(::monthJson(month_, limit, monthStart_));
        } else if (key < monthKeyOf(monthStart_) && limit > PageListLength) {
            // Past months keep their top 10 only; a longer list is read when asked for.
            text = renderedPage(::monthJson(store_.bestBetween(limit, key.startMs(), key.next().startMs()), limit,
                                            key.startMs()));
        } else {
            text = renderedPage(::monthJson(entry.scores, limit, key.startMs()));
        }
    }
    return text;
}

void TopBoard::noteAccepted(const StoredScore &score)
{
    std::lock_guard lock(mutex_);
    if (stale_)
        return;  // the next request reads everything anyway
    chart_.add(score.attempts, score.seconds / 60);
    chartChanged_ = true;
    std::size_t place = insertInto(best_, score, MaxLimit);
    std::size_t monthPlace = MaxLimit;
    if (score.acceptedAtMs >= monthStart_)
        monthPlace = insertInto(month_, score, MaxLimit);
    place = std::min(place, monthPlace);
    // A text that lists fewer places than the new score's stays as it is.
    if (place < PageListLength)
        page_.reset();
    std::erase_if(json_, [&](const auto &entry) { return entry.first > place; });
    if (monthPlace < PageListLength)
        current_.page.reset();
    std::erase_if(current_.json, [&](const auto &entry) { return entry.first > monthPlace; });
}

void TopBoard::invalidate()
{
    std::lock_guard lock(mutex_);
    stale_ = true;
}
