/*
 * Sorts games into the bands of attempts and of minutes; add() counts a game once in each, so both
 * arrays sum to the total.
 */
#include "PlayBands.h"

#include <algorithm>

namespace duplora::scores {

namespace {

template <std::size_t N>
std::size_t bandOf(const std::array<std::int32_t, N> &floors, std::int32_t value)
{
    // The first floor above the value ends its band: 35 attempts stop at 40, index 3, giving band
    // 2.
    const auto above = std::upper_bound(floors.begin(), floors.end(), value);
    return above == floors.begin() ? 0 : static_cast<std::size_t>(above - floors.begin() - 1);
}

} // namespace

std::size_t PlayBands::attemptBand(std::int32_t attempts)
{
    return bandOf(AttemptFloors, attempts);
}

std::size_t PlayBands::timeBand(std::int32_t minutes)
{
    return bandOf(MinuteFloors, minutes);
}

void PlayBands::add(std::int32_t attempts, std::int32_t minutes, std::uint64_t count)
{
    byAttempts_[attemptBand(attempts)] += count;
    byTime_[timeBand(minutes)] += count;
    total_ += count;
}

} // namespace duplora::scores
