#pragma once

#include "ScoreStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// The checks a score post's form body must pass before it is stored. The body
// is any standard application/x-www-form-urlencoded encoding of the fields app,
// versuche, zeit, username and check, in any order; other fields are ignored.
//
//   app       "ZD_Duplora"
//   versuche  a plain decimal (no sign, no leading zero, fits 32 bits), within
//             [minAttempts, maxAttempts]
//   zeit      a plain decimal within [minSeconds, maxSeconds]
//   username  1 to 20 characters once codes 0-32 are cut from both ends, and
//             no control character anywhere; kept untrimmed
//   check     32 lower-case hex digits: MD5 of "<versuche>-<zeit>-<secret>" over
//             Windows-1252 bytes, compared in constant time

enum class PostRejection {
    malformed,     // not form encoding, a field missing or given twice
    app,           // not this game
    number,        // versuche or zeit is no plain decimal
    checkFormat,   // check is not 32 lower-case hex digits
    checkValue,    // check does not match
    implausible,   // versuche or zeit out of bounds
    name,          // username empty, too long or with control characters
};

struct PostLimits {
    std::int32_t minAttempts = 27;
    std::int32_t minSeconds = 10;
    std::int32_t maxSeconds = 360000;
    std::int32_t maxAttempts = 360000 * 5;
};

std::variant<Submission, PostRejection> checkScorePost(std::string_view body, const PostLimits &limits,
                                                       std::string_view secret);

// The HTTP status of a rejection, its short German answer (UTF-8; it never
// repeats the input) and its name in the metrics.
unsigned rejectionStatus(PostRejection rejection);
const char *rejectionText(PostRejection rejection);
const char *rejectionMetric(PostRejection rejection);

// The name without the codes 0-32 at either end.
std::string_view trimmedName(std::string_view name);

// "mm:ss", minutes from 00 up, unbounded: 73 -> "01:13", 6000 -> "100:00".
std::string minutesAndSeconds(std::int32_t seconds);

// The success answer in Windows-1252: "Danke, <name>! <versuche> Versuche in
// <mm:ss>: Platz <rank> von <count>."; the name is trimmed.
std::string successLine(const Placement &placement);

// True when both strings are equal; the time it takes depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);
