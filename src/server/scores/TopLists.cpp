/*
 * Keeps the ranked lists of all time and of each month in memory. read() fills them from the
 * ledger once, and note() then puts single new scores into both the overall list and their
 * month's. Both rest on the same ordering, so a list must already be sorted when a score is
 * inserted. There is no locking here.
 */
#include "TopLists.h"

#include "ScoreLedger.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace duplora::scores {

namespace {

bool better(const StoredScore &a, const StoredScore &b)
{
    // The id settles ties, so two different scores never compare equal; insertInto() relies on
    // this to recognise a score it already holds.
    return std::tie(a.attempts, a.seconds, a.id) < std::tie(b.attempts, b.seconds, b.id);
}

// Puts the score into its place among the first `limit`; returns that place
// (0 is the best), or `limit` when it is not among them.
std::size_t insertInto(std::vector<StoredScore> &list, const StoredScore &score, std::size_t limit)
{
    // upper_bound ends just behind an equal element, so a score that is already listed sits
    // directly before `place`.
    const auto place = std::upper_bound(list.begin(), list.end(), score, better);
    const auto index = static_cast<std::size_t>(place - list.begin());
    if (index >= limit || (place != list.begin() && std::prev(place)->id == score.id))
        return limit;
    list.insert(place, score);
    if (list.size() > limit)
        list.pop_back();
    return index;
}

const std::vector<StoredScore> NoScores;

} // namespace

TopLists TopLists::read(ScoreLedger &ledger, std::int64_t nowMs)
{
    TopLists lists;
    lists.best_ = ledger.best(MaxLimit, std::nullopt);
    // Starts at the end of the current month and jumps to the latest score before each month read.
    // With scores in March and January only, the lookup before 1 March lands in January, and
    // February costs nothing.
    for (std::int64_t before = monthKeyOf(nowMs).next().startMs();;) {
        const auto latest = ledger.latestBefore(before);
        if (!latest)
            break;
        const MonthKey key = monthKeyOf(*latest);
        lists.months_[key] = ledger.bestBetween(MaxLimit, key.startMs(), key.next().startMs());
        before = key.startMs();
    }
    return lists;
}

std::vector<std::uint64_t> TopLists::places(const std::vector<StoredScore> &list)
{
    std::vector<std::uint64_t> found;
    found.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const bool tie = i > 0 && list[i].attempts == list[i - 1].attempts && list[i].seconds == list[i - 1].seconds;
        found.push_back(tie ? found.back() : i + 1);
    }
    return found;
}

TopLists::Places TopLists::note(const StoredScore &score, MonthKey month)
{
    Places places;
    places.best = insertInto(best_, score, MaxLimit);
    auto &monthList = months_[month];
    // Must be asked before the insertion, which leaves the list filled.
    places.firstOfMonth = monthList.empty();
    places.month = insertInto(monthList, score, MaxLimit);
    return places;
}

const std::vector<StoredScore> &TopLists::month(MonthKey key) const
{
    const auto found = months_.find(key);
    return found == months_.end() ? NoScores : found->second;
}

std::vector<MonthKey> TopLists::monthsBefore(MonthKey before, std::size_t count) const
{
    std::vector<MonthKey> found;
    // lower_bound finds the first month not earlier than `before`; reversed, the walk begins one
    // entry ahead of it, so `before` itself is left out.
    for (auto month = std::make_reverse_iterator(months_.lower_bound(before));
         month != months_.rend() && found.size() < count; ++month)
        if (!month->second.empty())
            found.push_back(month->first);
    return found;
}

} // namespace duplora::scores
