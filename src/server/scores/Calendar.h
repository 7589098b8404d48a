#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duplora::scores {

// The calendar of the pages: every use of the server's local time (its TZ)
// is here.

// A calendar month of the server's local time (its TZ), as the month pages and
// api/top?month= name it: "2026-11".
struct MonthKey {
    int year = 1970;  // 1970..9999
    int month = 1;    // 1..12

    auto operator<=>(const MonthKey &) const = default;

    // "2026-11"
    std::string text() const;
    // "November 2026"
    std::string germanName() const;
    MonthKey next() const;
    MonthKey previous() const;
    // The first moment of the month, local time, in ms since 1970 UTC.
    std::int64_t startMs() const;
};

// Exactly "YYYY-MM" with a month 01..12 and a year 1970..9999; nothing else.
std::optional<MonthKey> parseMonthKey(std::string_view text);

// The local month that holds `ms` (ms since 1970 UTC).
MonthKey monthKeyOf(std::int64_t ms);

// A day of the server's local time.
struct LocalDate {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31

    // "2026-11-09"
    std::string iso() const;
    // "09.11.2026"
    std::string german() const;
    // The day's first moment, local time, in ms since 1970 UTC.
    std::int64_t startMs() const;
};

// The local day that holds `ms` (ms since 1970 UTC).
LocalDate localDateOf(std::int64_t ms);

// The Monday of the local week that holds `ms`.
LocalDate weekStartOf(std::int64_t ms);

// A moment as the operator's commands show it, local time: "2026-11-09 14:05:31".
std::string localTimeText(std::int64_t ms);

// A moment the operator gives, local time: "2026-11-09", "2026-11-09 14:05",
// "2026-11-09T14:05:31"; nothing for any other text or a date that does not exist.
std::optional<std::int64_t> parseLocalTime(std::string_view text);

// The local time's zone as the pages name it, around the moment `ms`: its
// abbreviation in winter and in summer when they differ ("MEZ/MESZ" for
// Central Europe, in German), else the one ("UTC").
std::string zoneName(std::int64_t ms);

} // namespace duplora::scores
