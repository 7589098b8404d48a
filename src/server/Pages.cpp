/*
 * Builds the two answers for the top lists, an HTML page and a JSON text, from score vectors that
 * the caller has already put in order. Each output has a helper that cuts a list to a limit and
 * takes the rank from the position, so nothing here sorts. Names are first converted to UTF-8 and
 * then escaped, by htmlEscaped for the page and by the JSON serializer for the other. Times come
 * in as milliseconds since 1970. No state is kept between calls.
 */
#include "Pages.h"

#include "Cp1252.h"
#include "ScorePostCheck.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Caps both tables of the page and matches the "Top 10" written in its headings; the JSON lists
// take their limit from the caller instead.
constexpr std::size_t PageListLength = 10;

// Indexed by tm_mon, which counts from 0, so January has to stay first.
constexpr const char *MonthNames[] = {"Januar", "Februar", "März",     "April",   "Mai",      "Juni",
                                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

// Drops the milliseconds and splits the rest in the server's time zone. localtime_r fills the
// caller's own struct, so calls on several threads don't share a buffer.
std::tm localTime(std::int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::string localDate(std::int64_t ms)
{
    const std::tm local = localTime(ms);
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900: mday 1, mon 4, year 124 gives 01.05.2024.
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

std::string isoDate(std::int64_t ms)
{
    const std::tm local = localTime(ms);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

// The Z in the format is literal text and holds only because gmtime_r splits the time in UTC:
// 1714564800000 gives 2024-05-01T12:00:00Z.
std::string utcTimestamp(std::int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void table(std::string &page, const std::vector<StoredScore> &scores)
{
    if (scores.empty()) {
        page += "<p>Noch keine Punktestände.</p>\n";
        return;
    }
    page += "<table>\n<thead><tr><th>Platz</th><th>Name</th><th>Versuche</th><th>Zeit</th><th>Datum</th></tr></thead>\n"
            "<tbody>\n";
    const std::size_t shown = std::min(scores.size(), PageListLength);
    for (std::size_t i = 0; i < shown; ++i) {
        const StoredScore &score = scores[i];
        // Converting comes before escaping. In UTF-8 the bytes of a multi-byte character are all
        // 0x80 or above, so htmlEscaped, which looks at single bytes, can't split one. The other
        // cells hold only digits and punctuation made here and need no escaping.
        page += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + htmlEscaped(cp1252ToUtf8(score.name)) +
                "</td><td>" + std::to_string(score.attempts) + "</td><td>" + minutesAndSeconds(score.seconds) +
                "</td><td>" + localDate(score.acceptedAtMs) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

// Ranks are positions, so equal scores still get successive ranks. A limit above the list's size
// gives the whole list, and 0 gives an empty array.
boost::json::array jsonList(const std::vector<StoredScore> &scores, std::size_t limit)
{
    boost::json::array list;
    const std::size_t shown = std::min(scores.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        const StoredScore &score = scores[i];
        // Every inner element is a pair that begins with a string, which is what makes Boost.JSON
        // build an object here and not an array of arrays.
        list.push_back({
            {"rank", i + 1},
            {"name", cp1252ToUtf8(score.name)},
            {"attempts", score.attempts},
            {"seconds", score.seconds},
            {"time", minutesAndSeconds(score.seconds)},
            {"accepted", utcTimestamp(score.acceptedAtMs)},
        });
    }
    return list;
}

} // namespace

std::string htmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the "&" of a reference just written is not escaped again: "<"
    // becomes "&lt;", not "&amp;lt;".
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::int64_t monthStartMs(std::int64_t ms)
{
    std::tm local = localTime(ms);
    local.tm_mday = 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Makes mktime work out daylight saving for the first of the month instead of keeping the flag
    // of `ms`. In Germany, noon on 31 March 2024 is summer time but 1 March is not; with the old
    // flag the result would be an hour early, still in February.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

std::string topPage(const std::vector<StoredScore> &best, const std::vector<StoredScore> &month,
                    std::int64_t monthStartMs)
{
    // The heading's month and year come from the argument, not from the clock, so they belong to
    // the list that was passed in.
    const std::tm start = localTime(monthStartMs);
    std::string page =
        "<!DOCTYPE html>\n"
        "<html lang=\"de\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Duplora – Highscore</title>\n"
        "<style>\n"
        "body{font-family:sans-serif;margin:0 auto;max-width:40em;padding:0 1em;line-height:1.4}\n"
        "table{border-collapse:collapse;width:100%}\n"
        "th,td{padding:.3em .4em;text-align:left;border-bottom:1px solid #ccc}\n"
        "td:first-child,td:nth-child(3),td:nth-child(4){text-align:right;font-variant-numeric:tabular-nums}\n"
        "td:nth-child(2){overflow-wrap:anywhere}\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<h1>Duplora – Highscore</h1>\n"
        "<h2>Top 10</h2>\n";
    table(page, best);
    page += "<h2>Top 10 im " + std::string(MonthNames[start.tm_mon]) + " " + std::to_string(start.tm_year + 1900) +
            "</h2>\n";
    table(page, month);
    page += "</body>\n</html>\n";
    return page;
}

std::string topJson(const std::vector<StoredScore> &best, const std::vector<StoredScore> &month, std::size_t limit,
                    std::int64_t monthStartMs)
{
    const boost::json::object document{
        {"top", jsonList(best, limit)},
        {"month", boost::json::object{{"start", isoDate(monthStartMs)}, {"top", jsonList(month, limit)}}},
    };
    // These three can only stand inside strings in JSON text.
    std::string text;
    // The replacing is done on the finished text, because a backslash put into a value beforehand
    // would itself be escaped by serialize. A JSON parser reads the original characters back.
    for (const char c : boost::json::serialize(document)) {
        if (c == '<')
            text += "\\u003c";
        else if (c == '>')
            text += "\\u003e";
        else if (c == '&')
            text += "\\u0026";
        else
            text += c;
    }
    return text;
}
