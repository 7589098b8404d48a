#pragma once

#include "Calendar.h"
#include "ScoreValues.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace duplora::scores {

class ScoreLedger;

// The top lists: the best scores of all time and of every month that has
// scores, each in the order of all scores (attempts, seconds, id) and at most
// MaxLimit long. Plain values: whoever holds them keeps them consistent
// (web/TopBoard, under its lock).
class TopLists {
public:
    static constexpr std::size_t MaxLimit = 100;

    // Read from the ledger: the best of all time and of every month that has
    // scores up to the month of `nowMs`, going back one index lookup and one
    // short list a month. Throws what the ledger throws.
    static TopLists read(ScoreLedger &ledger, std::int64_t nowMs);

    // A score's places, 0 the best; MaxLimit where it is not among the best
    // (or was there already: a score noted twice counts once).
    struct Places {
        std::size_t best = MaxLimit;
        std::size_t month = MaxLimit;
        bool firstOfMonth = false;  // the month had no scores before
    };
    // Puts a score accepted in `month` into the lists.
    Places note(const StoredScore &score, MonthKey month);

    const std::vector<StoredScore> &best() const { return best_; }

    // The places of a list that starts with the best score: equal attempts
    // and seconds share one (1., 1., 3.), as the answer to a post counts.
    static std::vector<std::uint64_t> places(const std::vector<StoredScore> &list);
    // A month's best; empty for a month without scores.
    const std::vector<StoredScore> &month(MonthKey key) const;
    // At most `count` months with scores before `before`, the latest first.
    std::vector<MonthKey> monthsBefore(MonthKey before, std::size_t count) const;

private:
    std::vector<StoredScore> best_;
    std::map<MonthKey, std::vector<StoredScore>> months_;  // months with scores only
};

} // namespace duplora::scores
