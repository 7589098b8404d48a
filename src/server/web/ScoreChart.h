#pragma once

#include "PlayBands.h"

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
std::string scoreChartHtml(const PlayBands &bands);

} // namespace duplora::scores
