/*
 * Turns lists of stored scores into the JSON text of the top lists, and also offers HTML escaping
 * and the start of a month. Both JSON builders fill their objects through jsonList, serialize them
 * and pass the text through safeInHtml, so it can stand inside a page's markup as well as alone.
 * Calendar dates follow the server's local time zone, while acceptance times are written in UTC.
 */
#include "Pages.h"

#include "Cp1252.h"
#include "ScoreWire.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace duplora::scores {

namespace {

std::tm localTime(std::int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    // localtime_r fills this caller's own struct, so threads that convert times at once share no
    // result.
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::string isoDate(std::int64_t ms)
{
    const std::tm local = localTime(ms);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

std::string utcTimestamp(std::int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

boost::json::array jsonList(const std::vector<StoredScore> &scores, std::size_t limit)
{
    boost::json::array list;
    // Ranks are positions in the list, so the scores must arrive in order; a limit above the
    // list's size gives the whole list.
    const std::size_t shown = std::min(scores.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        const StoredScore &score = scores[i];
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

// These three can only stand inside strings in JSON text.
std::string safeInHtml(const std::string &json)
{
    std::string text;
    for (const char c : json) {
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

} // namespace

std::string htmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just written is not escaped again.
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
    // Lets mktime work out whether summer time holds on the 1st. With the flag of a day after the
    // change, say 30 March, the start could be an hour off.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

std::string topJson(const std::vector<StoredScore> &best, const std::vector<StoredScore> &month, std::size_t limit,
                    std::int64_t monthStartMs)
{
    return safeInHtml(boost::json::serialize(boost::json::object{
        {"top", jsonList(best, limit)},
        {"month", boost::json::object{{"start", isoDate(monthStartMs)}, {"top", jsonList(month, limit)}}},
    }));
}

std::string monthJson(const std::vector<StoredScore> &month, std::size_t limit, std::int64_t monthStartMs)
{
    return safeInHtml(boost::json::serialize(boost::json::object{
        {"month", boost::json::object{{"start", isoDate(monthStartMs)}, {"top", jsonList(month, limit)}}},
    }));
}

} // namespace duplora::scores
