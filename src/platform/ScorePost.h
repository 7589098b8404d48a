#pragma once

#include "ScoreAddress.h"
#include "ScoreRequest.h"
#include "Settings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Sends a finished game's result to the score server and judges the answer.
// The request goes out exactly as ScoreRequest::bytes() on a fresh TCP
// connection, never through a proxy, and the answer is read by ScoreAnswer's
// rule: accepted, its body comes back unchanged; refused, or any failure on the
// way (the name does not resolve, the connection cannot be made or breaks, a
// bound runs out), ScorePostError is thrown and the body is dropped. The call
// blocks until the answer is judged: at most limits.connect until the
// connection stands, at most limits.total in all, resolving the name included.

// Bounds of one submission; the defaults are the program's, tests pass shorter
// ones. A time below 1 ms counts as 1 ms.
struct PostLimits {
    std::chrono::milliseconds connect{10'000};  // until the connection stands
    std::chrono::milliseconds total{30'000};    // for the whole exchange
    std::size_t maxAnswerBytes = 64 * 1024;     // a longer answer body is a failure
};

// A failed submission. The message says why, in English, for a log; it never
// holds the check secret.
class ScorePostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends the request to the server at address and returns the accepted answer's body bytes.
std::string sendScoreRequest(const ScoreAddress &address, const ScoreRequest &request,
                             const PostLimits &limits = {});

// Posts attempts, seconds and the player's name (Windows-1252 bytes) to the
// address in the settings and returns the answer's body bytes. Throws
// ScorePostError without opening a connection when the settings cannot send
// (settings.canSendScore() is false) or a number is negative.
std::string postScore(const Settings &settings, std::int32_t attempts, std::int32_t seconds,
                      std::string_view nameCp1252, const PostLimits &limits = {});
