#pragma once

#include <memory>

// The pseudo-random generator of the deal. Randomize() seeds it from the clock;
// Random(range) gives a whole number 0..range-1 with equal chances.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual void Randomize() = 0;
    virtual int Random(int range) = 0;
};

// A Mersenne Twister seeded from the high-resolution clock at each Randomize().
std::unique_ptr<RandomSource> makeClockSeededRandom();
