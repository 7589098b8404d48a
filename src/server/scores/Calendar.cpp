/*
 * Converts between moments in ms since 1970 UTC and the local calendar: months, days, weeks, zone
 * names and typed times. Moments become fields through localtime_r, and fields become moments
 * through mktime, which also normalizes days out of range; several functions here rely on that.
 * The process's time zone is the one state they share. Parsers check the length before they index,
 * and answer nothing for text they refuse.
 */
#include "Calendar.h"

#include <cstdio>
#include <ctime>

namespace duplora::scores {

namespace {

constexpr const char *MonthNames[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

// The number a text of digits stands for, or -1 at the first other character, so signs and blanks
// are refused too. An empty text gives 0. Callers pass two or four digits, which can't overflow.
int digits(std::string_view text)
{
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::string MonthKey::text() const
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d", year, month);
    return text;
}

std::string MonthKey::germanName() const
{
    // The month must be 1..12: it indexes the table unchecked.
    return std::string(MonthNames[month - 1]) + " " + std::to_string(year);
}

MonthKey MonthKey::next() const
{
    return month == 12 ? MonthKey{year + 1, 1} : MonthKey{year, month + 1};
}

MonthKey MonthKey::previous() const
{
    return month == 1 ? MonthKey{year - 1, 12} : MonthKey{year, month - 1};
}

std::int64_t MonthKey::startMs() const
{
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: 2026-11 becomes 126 and 10.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = 1;
    local.tm_isdst = -1;  // whatever holds at midnight on the first
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

std::optional<MonthKey> parseMonthKey(std::string_view text)
{
    if (text.size() != 7 || text[4] != '-')
        return std::nullopt;
    const int year = digits(text.substr(0, 4));
    const int month = digits(text.substr(5, 2));
    // The -1 that digits gives for a bad character fails these ranges as well.
    if (year < 1970 || month < 1 || month > 12)
        return std::nullopt;
    return MonthKey{year, month};
}

LocalDate localDateOf(std::int64_t ms)
{
    // Floor division: a moment before 1970 still lands in its own second.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm local{};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::int64_t LocalDate::startMs() const
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_isdst = -1;  // whatever holds at midnight
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

// Steps back from noon of the local day to its Monday by calendar days, not by multiples of 24
// hours, which would go wrong in a week when the clocks change.
LocalDate weekStartOf(std::int64_t ms)
{
    const LocalDate today = localDateOf(ms);
    std::tm noon{};
    noon.tm_year = today.year - 1900;
    noon.tm_mon = today.month - 1;
    noon.tm_mday = today.day;
    noon.tm_hour = 12;  // a day's noon exists whatever the clocks do at night
    noon.tm_isdst = -1;
    // This first call is made for tm_wday, which mktime works out from the date.
    std::mktime(&noon);
    // tm_wday is 0 on Sunday: Sunday gives 6, Monday 0, Wednesday 2. The day may drop below 1:
    // Sunday, 1 November 2026, becomes day -5, which the next mktime turns into 26 October.
    noon.tm_mday -= (noon.tm_wday + 6) % 7;  // days since Monday
    // The first mktime set this flag for the starting day; the Monday may lie on the other side of
    // a clock change, so it is asked anew.
    noon.tm_isdst = -1;
    std::mktime(&noon);
    return {noon.tm_year + 1900, noon.tm_mon + 1, noon.tm_mday};
}

MonthKey monthKeyOf(std::int64_t ms)
{
    const LocalDate date = localDateOf(ms);
    return {date.year, date.month};
}

std::string zoneName(std::int64_t ms)
{
    const auto abbreviation = [](std::time_t at) {
        std::tm local{};
        localtime_r(&at, &local);
        const std::string name = local.tm_zone ? local.tm_zone : "";
        // German names for Central Europe's times.
        if (name == "CET")
            return std::string("MEZ");
        if (name == "CEST")
            return std::string("MESZ");
        return name;
    };
    // January and July of that year: winter and summer on either half of the world.
    const LocalDate date = localDateOf(ms);
    // tm_mon stays 0, which is January. Noon in mid-month keeps the moment well away from the
    // month's edges.
    std::tm january{};
    january.tm_year = date.year - 1900;
    january.tm_mday = 15;
    january.tm_hour = 12;
    january.tm_isdst = -1;
    // Copied before mktime fills in january, so that tm_isdst is still -1 here and July gets its
    // own answer.
    std::tm july = january;
    july.tm_mon = 6;
    const std::string winter = abbreviation(std::mktime(&january));
    const std::string summer = abbreviation(std::mktime(&july));
    // January's name comes first; a zone with one name all year gives "UTC", not "UTC/UTC".
    return winter == summer ? winter : winter + "/" + summer;
}

std::string LocalDate::iso() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

std::string LocalDate::german() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
    return text;
}

} // namespace duplora::scores

namespace duplora::scores {

std::string localTimeText(std::int64_t ms)
{
    // Rounds down, not towards zero: -1 ms gives second -1, and -1000 ms gives -1 as well, since
    // nothing is left over.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::optional<std::int64_t> parseLocalTime(std::string_view text)
{
    // The three lengths are a date, a date with hour and minute, and one with seconds too.
    // Checking them first makes every index below valid.
    if (text.size() != 10 && text.size() != 16 && text.size() != 19)
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-')
        return std::nullopt;
    std::tm local{};
    const int year = digits(text.substr(0, 4));
    const int month = digits(text.substr(5, 2));
    const int day = digits(text.substr(8, 2));
    // Parts not given stay 0, so a date alone means midnight.
    int hour = 0, minute = 0, second = 0;
    if (text.size() >= 16) {
        if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':')
            return std::nullopt;
        hour = digits(text.substr(11, 2));
        minute = digits(text.substr(14, 2));
    }
    if (text.size() == 19) {
        if (text[16] != ':')
            return std::nullopt;
        second = digits(text.substr(17, 2));
    }
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t at = std::mktime(&local);
    // mktime turns 31 April into 1 May instead of failing, so a day or month that has changed
    // shows that the date doesn't exist.
    if (at == static_cast<std::time_t>(-1) || local.tm_mday != day || local.tm_mon != month - 1)
        return std::nullopt;  // 31 April and the like
    return static_cast<std::int64_t>(at) * 1000;
}

} // namespace duplora::scores
