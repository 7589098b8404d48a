#pragma once

#include "PlayBands.h"

#include <cstdint>
#include <optional>
#include <string>

namespace duplora::scores {

// How everyone plays, drawn on the server: the bands of attempts and of
// playing time as two inline SVG bar charts, each with a title, a description
// and the same figures as a table for those who cannot see it. Each row says
// which share of all games needed at most that many attempts (or that long),
// which answers "where would 45 attempts put me?".
//
// The drawing shows whole percent and whole pixels only, so most new scores
// leave it exactly as it was: a page that holds it needs no rebuild then.
//
// A <section> of HTML5 (its heading an h2), or a friendly line while there are
// no scores.
//
// On a score's own page, `you` marks the band of that score in both figures
// ("du" beside its bar, in another colour), in their descriptions and in
// their tables.
struct ChartMark {
    std::int32_t attempts = 0;
    std::int32_t minutes = 0;
};
std::string scoreChartHtml(const PlayBands &bands, std::optional<ChartMark> you = std::nullopt);

} // namespace duplora::scores
