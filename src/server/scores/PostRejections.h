#pragma once

#include "ScoreWire.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace duplora::scores {

// Every way a score post is refused, in one table: the HTTP status, the short
// German answer (UTF-8 here, sent in Windows-1252; it never repeats the
// input), its label in posts_rejected_total, and whether the connection closes
// after the answer. The game shows the answer's text to the player.
enum class RejectReason {
    malformed,       // not form encoding, a field missing or given twice
    app,             // not this game
    number,          // versuche or zeit is no plain decimal
    checkFormat,     // check is not 32 lower-case hex digits
    checkValue,      // check does not match
    implausible,     // versuche or zeit out of bounds
    name,            // username empty, too long or with control characters
    blockedName,     // username holds a word of the operator's blocklist
    mediaType,       // not a form
    lengthRequired,  // neither Content-Length nor chunked
    tooLarge,        // the body is over the limit
    rateLimited,     // the client's bucket is empty
    shuttingDown,    // the service is stopping
    storeFailed,     // the database could not take it
    count_
};

struct PostRejection {
    RejectReason reason;
    unsigned status;
    std::string_view text;
    std::string_view metric;
    bool closes;
};

inline constexpr std::array<PostRejection, static_cast<std::size_t>(RejectReason::count_)> PostRejections = {{
    {RejectReason::malformed, 400, "Die Anfrage ist unvollständig oder fehlerhaft.", "malformed", false},
    {RejectReason::app, 400, "Unbekanntes Spiel.", "app", false},
    {RejectReason::number, 400, "Versuche und Zeit müssen ganze Zahlen sein.", "number", false},
    {RejectReason::checkFormat, 400, "Der Prüfwert ist fehlerhaft.", "check_format", false},
    {RejectReason::checkValue, 403, "Der Prüfwert stimmt nicht.", "check_value", false},
    {RejectReason::implausible, 422, "Versuche oder Zeit sind nicht möglich.", "implausible", false},
    {RejectReason::name, 422, "Der Name muss 1 bis 20 Zeichen lang sein und darf keine Steuerzeichen enthalten.",
     "name", false},
    {RejectReason::blockedName, 422, "Dieser Name ist hier nicht erlaubt. Bitte einen anderen Namen wählen.",
     "name_blocked", false},
    {RejectReason::mediaType, 415, "Erwartet werden Formulardaten.", "media_type", false},
    {RejectReason::lengthRequired, 411, "Die Länge der Anfrage fehlt.", "length_required", false},
    {RejectReason::tooLarge, 413, "Die Anfrage ist zu groß.", "too_large", true},
    {RejectReason::rateLimited, 429, "Zu viele Punktestände, bitte später noch einmal.", "rate_limited", false},
    {RejectReason::shuttingDown, 503, "Der Dienst wird gerade beendet.", "shutting_down", true},
    {RejectReason::storeFailed, 503, "Der Punktestand konnte nicht gespeichert werden.", "store_failed", false},
}};

constexpr bool tableFollowsTheReasons()
{
    for (std::size_t i = 0; i < PostRejections.size(); ++i) {
        if (static_cast<std::size_t>(PostRejections[i].reason) != i)
            return false;
    }
    return true;
}
static_assert(tableFollowsTheReasons(), "one row per reason, in the enum's order");
static_assert(duplora::MaxNameLength == 20, "the name's answer names the length");

// The metric labels by reason, for the counters of refused posts.
inline constexpr auto PostRejectionLabels = [] {
    std::array<std::string_view, PostRejections.size()> labels{};
    for (std::size_t i = 0; i < PostRejections.size(); ++i)
        labels[i] = PostRejections[i].metric;
    return labels;
}();

constexpr const PostRejection &postRejection(RejectReason reason)
{
    return PostRejections[static_cast<std::size_t>(reason)];
}

} // namespace duplora::scores
