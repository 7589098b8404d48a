#pragma once

#include <cstdint>
#include <memory>

namespace duplora::scores {

// How many stored scores are at least as good as a given (attempts, seconds):
// an order-statistics tree over the distinct (attempts, seconds) pairs, each
// holding how many scores have that pair, every node the sum of its subtree.
// Counting and adding cost O(log b) for b distinct pairs (b <= stored scores),
// so a rank does not get slower as the table grows the way counting rows would.
//
// Order: fewer attempts first, then fewer seconds. Scores with equal attempts
// and seconds share a place (1., 1., 3.): a place counts the scores strictly
// better, so this index does not need to know when each was accepted.
class RankIndex {
public:
    RankIndex();
    ~RankIndex();
    RankIndex(const RankIndex &) = delete;
    RankIndex &operator=(const RankIndex &) = delete;
    RankIndex(RankIndex &&) noexcept;
    RankIndex &operator=(RankIndex &&) noexcept;

    // Adds `count` scores of (attempts, seconds).
    void add(std::int32_t attempts, std::int32_t seconds, std::uint64_t count = 1);
    // Takes back `count` scores added before (a transaction that did not commit).
    void remove(std::int32_t attempts, std::int32_t seconds, std::uint64_t count = 1);

    // Scores with fewer attempts, or as many attempts and at most as many seconds.
    std::uint64_t countAtMost(std::int32_t attempts, std::int32_t seconds) const;
    // Scores with fewer attempts, or as many attempts and fewer seconds: the
    // ones strictly better.
    std::uint64_t countBetter(std::int32_t attempts, std::int32_t seconds) const;
    // The place of a score of (attempts, seconds), new or stored: countBetter + 1.
    std::uint64_t placeOf(std::int32_t attempts, std::int32_t seconds) const
    {
        return countBetter(attempts, seconds) + 1;
    }
    std::uint64_t total() const;

private:
    struct Tree;
    std::unique_ptr<Tree> tree_;
};

} // namespace duplora::scores
