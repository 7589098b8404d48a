#include "TopBoard.h"

#include "Pages.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace {

constexpr std::size_t PageListLength = 10;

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
    const std::int64_t monthStart = monthStartMs(now_());
    if (!stale_ && monthStart == monthStart_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (loaded_ && now < retryAt_)
        return;
    std::vector<StoredScore> best, month;
    try {
        best = store_.best(MaxLimit, std::nullopt);
        month = store_.best(MaxLimit, monthStart);
    } catch (const std::exception &) {
        if (!loaded_)
            throw;
        stale_ = true;  // show what was read last; try again in a while
        retryAt_ = now + std::chrono::seconds(1);
        return;
    }
    best_ = std::move(best);
    month_ = std::move(month);
    monthStart_ = monthStart;
    stale_ = false;
    loaded_ = true;
    page_.reset();
    json_.clear();
}

std::shared_ptr<const std::string> TopBoard::page()
{
    std::lock_guard lock(mutex_);
    refresh();
    if (!page_)
        page_ = std::make_shared<const std::string>(topPage(best_, month_, monthStart_));
    return page_;
}

std::shared_ptr<const std::string> TopBoard::json(std::size_t limit)
{
    std::lock_guard lock(mutex_);
    refresh();
    auto &text = json_[limit];
    if (!text)
        text = std::make_shared<const std::string>(topJson(best_, month_, limit, monthStart_));
    return text;
}

void TopBoard::noteAccepted(const StoredScore &score)
{
    std::lock_guard lock(mutex_);
    if (stale_)
        return;  // the next request reads everything anyway
    std::size_t place = insertInto(best_, score, MaxLimit);
    if (score.acceptedAtMs >= monthStart_)
        place = std::min(place, insertInto(month_, score, MaxLimit));
    // A text that lists fewer places than the new score's stays as it is.
    if (place < PageListLength)
        page_.reset();
    std::erase_if(json_, [&](const auto &entry) { return entry.first > place; });
}

void TopBoard::invalidate()
{
    std::lock_guard lock(mutex_);
    stale_ = true;
}
