#pragma once

#include "ScorePostCheck.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace duplora::scores {

// All stored scores counted in bands of attempts and of playing time (whole
// minutes): what the chart of how everyone plays shows.
class PlayBands {
public:
    static constexpr std::size_t AttemptBands = 11;
    static constexpr std::size_t TimeBands = 11;
    // The lowest value of each band; the last band has no upper end. Bands
    // of even width (five attempts, one minute), so that no band looks like
    // a peak only for being wider; the first band of attempts starts at the
    // fewest a game can take.
    static constexpr std::array<std::int32_t, AttemptBands> AttemptFloors = {FewestAttempts, 30, 35, 40, 45, 50,
                                                                              55, 60, 65, 70, 75};
    static constexpr std::array<std::int32_t, TimeBands> MinuteFloors = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};


    void add(std::int32_t attempts, std::int32_t minutes, std::uint64_t count = 1);

    // The band a number of attempts, or of whole minutes, falls in.
    static std::size_t attemptBand(std::int32_t attempts);
    static std::size_t timeBand(std::int32_t minutes);

    const std::array<std::uint64_t, AttemptBands> &byAttempts() const { return byAttempts_; }
    const std::array<std::uint64_t, TimeBands> &byTime() const { return byTime_; }
    std::uint64_t total() const { return total_; }

private:
    std::array<std::uint64_t, AttemptBands> byAttempts_{};
    std::array<std::uint64_t, TimeBands> byTime_{};
    std::uint64_t total_ = 0;
};

} // namespace duplora::scores
