/*
 * Turns score lists into JSON text. Both public functions build their lists through the same
 * helper, which ranks, converts and cuts the entries, then serialize the object and escape the
 * finished text for HTML.
 */
#include "TopJson.h"

#include "Calendar.h"
#include "Cp1252.h"
#include "ScoreWire.h"
#include "TopLists.h"

#include <boost/json.hpp>

#include <algorithm>
#include <ctime>

namespace duplora::scores {

namespace {

std::string utcTimestamp(std::int64_t ms)
{
    // Milliseconds are cut off: 1714564800999 gives "2024-05-01T12:00:00Z". gmtime_r fills a local
    // buffer, so threads rendering at once don't disturb each other.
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
    const std::size_t shown = std::min(scores.size(), limit);
    // Ranks come from the whole list, before the cut, and are read by the same index as the
    // scores.
    const auto places = TopLists::places(scores);
    for (std::size_t i = 0; i < shown; ++i) {
        const StoredScore &score = scores[i];
        // A braced list of key and value pairs becomes a JSON object.
        list.push_back({
            {"rank", places[i]},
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

std::string topJson(const std::vector<StoredScore> &best, const std::vector<StoredScore> &month, std::size_t limit,
                    std::int64_t monthStartMs)
{
    return safeInHtml(boost::json::serialize(boost::json::object{
        {"top", jsonList(best, limit)},
        {"month", boost::json::object{{"start", localDateOf(monthStartMs).iso()}, {"top", jsonList(month, limit)}}},
    }));
}

std::string monthJson(const std::vector<StoredScore> &month, std::size_t limit, std::int64_t monthStartMs)
{
    // The same "month" object as in topJson(), without the all-time list beside it.
    return safeInHtml(boost::json::serialize(boost::json::object{
        {"month", boost::json::object{{"start", localDateOf(monthStartMs).iso()}, {"top", jsonList(month, limit)}}},
    }));
}

} // namespace duplora::scores
