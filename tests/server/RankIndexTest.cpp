#include "RankIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using duplora::scores::RankIndex;

namespace {

std::uint64_t countAtMostByHand(const std::vector<std::pair<int, int>> &scores, int attempts, int seconds)
{
    std::uint64_t count = 0;
    for (const auto &[a, s] : scores)
        count += a < attempts || (a == attempts && s <= seconds);
    return count;
}

} // namespace

TEST(RankIndex, agreesWithCountingRowByRow)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<int> attempts(27, 60);
    std::uniform_int_distribution<int> seconds(10, 80);
    RankIndex index;
    std::vector<std::pair<int, int>> scores;
    for (int i = 0; i < 3000; ++i) {
        const int a = attempts(random);
        const int s = seconds(random);
        // Strictly better: at most as good as the score a second quicker.
        ASSERT_EQ(index.placeOf(a, s), countAtMostByHand(scores, a, s - 1) + 1) << i;
        index.add(a, s);
        scores.emplace_back(a, s);
    }
    EXPECT_EQ(index.total(), scores.size());
    // Taking scores back (a transaction that failed) restores the counts.
    for (int i = 0; i < 1000; ++i) {
        index.remove(scores.back().first, scores.back().second);
        scores.pop_back();
    }
    for (int a = 26; a <= 61; ++a)
        for (int s = 9; s <= 81; s += 3)
            ASSERT_EQ(index.countAtMost(a, s), countAtMostByHand(scores, a, s)) << a << " " << s;
    EXPECT_EQ(index.total(), scores.size());
}

TEST(RankIndex, equalScoresShareAPlace)
{
    RankIndex index;
    EXPECT_EQ(index.placeOf(40, 95), 1u);
    index.add(40, 95);
    EXPECT_EQ(index.placeOf(40, 95), 1u);  // beside the earlier one
    EXPECT_EQ(index.placeOf(40, 96), 2u);
    EXPECT_EQ(index.placeOf(40, 94), 1u);
    EXPECT_EQ(index.placeOf(39, 1000), 1u);
    index.add(27, 10, 5);
    EXPECT_EQ(index.placeOf(40, 95), 6u);
    EXPECT_EQ(index.placeOf(27, 10), 1u);
    EXPECT_EQ(index.placeOf(27, 11), 6u);
    EXPECT_EQ(index.countAtMost(2147483647, 2147483647), 6u);
    // Equal scores are no better than each other; zero seconds reaches back to fewer attempts.
    EXPECT_EQ(index.countBetter(40, 95), 5u);
    EXPECT_EQ(index.countBetter(28, 0), 5u);
    EXPECT_EQ(index.countBetter(27, 10), 0u);
}
