#pragma once

#include "ScoreStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The pages of the top lists: HTML5 for people and JSON for programs, both
// UTF-8. Names are stored as Windows-1252 bytes and converted here; every name
// is escaped for the language it goes into. Dates and the month are the
// server's local time (its TZ).

// The page at <base path> and <base path>highscore: the best 10 of all time and
// of the month that starts at monthStartMs. Each list is in order, rank 1 first.
std::string topPage(const std::vector<StoredScore> &best, const std::vector<StoredScore> &month,
                    std::int64_t monthStartMs);

// <base path>api/top?limit=N:
// {"top":[{"rank":1,"name":"…","attempts":27,"seconds":73,"time":"01:13",
//   "accepted":"2024-05-01T12:00:00Z"},…],"month":{"start":"2024-05-01","top":[…]}}
// Each list holds at most `limit` entries. "<", ">" and "&" are written as
// \u003c, \u003e and \u0026, so the text is safe inside HTML too.
std::string topJson(const std::vector<StoredScore> &best, const std::vector<StoredScore> &month, std::size_t limit,
                    std::int64_t monthStartMs);

// &, <, >, " and ' as character references.
std::string htmlEscaped(std::string_view text);

// The first moment of the local month that holds `ms`, in ms since 1970 UTC.
std::int64_t monthStartMs(std::int64_t ms);
