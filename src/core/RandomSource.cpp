/*
 * Draws whole numbers from one Mersenne Twister engine, which Randomize() reseeds and Random()
 * advances.
 */
#include "RandomSource.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace {

class ClockSeededRandom final : public RandomSource {
public:
    void Randomize() override
    {
        const auto ticks = static_cast<std::uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        // seed_seq works on 32-bit words, so the 64-bit tick count goes in as two halves.
        std::seed_seq seed{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
        engine_.seed(seed);
    }

    // range must be at least 1: 6 gives 0..5.
    int Random(int range) override
    {
        return std::uniform_int_distribution<int>(0, range - 1)(engine_);
    }

private:
    std::mt19937 engine_;
};

} // namespace

std::unique_ptr<RandomSource> makeClockSeededRandom()
{
    return std::make_unique<ClockSeededRandom>();
}
