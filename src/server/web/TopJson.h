#pragma once

#include "ScoreValues.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace duplora::scores {

// The top lists as JSON for programs, in UTF-8 (the HTML pages are in
// TopPage.h). Names are stored as Windows-1252 bytes and converted here; every name
// is escaped for the language it goes into. Dates and the month are the
// server's local time (its TZ).

// <base path>api/top?limit=N:
// {"top":[{"rank":1,"name":"…","attempts":27,"seconds":73,"time":"01:13",
//   "accepted":"2024-05-01T12:00:00Z"},…],"month":{"start":"2024-05-01","top":[…]}}
// Each list holds at most `limit` entries. "<", ">" and "&" are written as
// \u003c, \u003e and \u0026, so the text is safe inside HTML too.
std::string topJson(const std::vector<StoredScore> &best, const std::vector<StoredScore> &month, std::size_t limit,
                    std::int64_t monthStartMs);

// <base path>api/top?month=YYYY-MM: {"month":{"start":"2026-11-01","top":[…]}},
// the entries as above.
std::string monthJson(const std::vector<StoredScore> &month, std::size_t limit, std::int64_t monthStartMs);

} // namespace duplora::scores
