#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace duplora::scores {

// How everyone plays: all stored scores counted in bands of attempts and of
// playing time, drawn on the server as two inline SVG bar charts, each with a
// title, a description and the same figures as a table for those who cannot
// see it. Each row says which share of all games needed at most that many
// attempts (or that long), which answers "where would 45 attempts put me?".
//
// The drawing shows whole percent and whole pixels only, so most new scores
// leave it exactly as it was: a page that holds it needs no rebuild then.
class ScoreChart {
public:
    static constexpr std::size_t AttemptBands = 11;
    static constexpr std::size_t TimeBands = 11;

    void add(std::int32_t attempts, std::int32_t minutes, std::uint64_t count = 1);
    std::uint64_t total() const { return total_; }

    // A <section> of HTML5 (its heading an h2), or a friendly line while there
    // are no scores.
    std::string html() const;

private:
    std::array<std::uint64_t, AttemptBands> byAttempts_{};
    std::array<std::uint64_t, TimeBands> byTime_{};
    std::uint64_t total_ = 0;
};

} // namespace duplora::scores
