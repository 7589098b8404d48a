#pragma once

#include "Settings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Sends a finished game's result to the score server with libcurl and judges
// the answer. The request is exactly ScoreRequest's head and body, on a fresh
// connection, never through a proxy, without cookies, and it follows no
// redirect. An answer counts as accepted exactly when its final status is
// 200..299 and it has no Location header; its body then comes back unchanged,
// also when the connection ended before the Content-Length was reached. Every
// other outcome throws ScorePostError, and the body of a refused answer is
// dropped. The call blocks until the answer is judged, at most limits.total.

// Bounds of one submission; the defaults are the program's, tests pass shorter
// ones. A time below 1 ms counts as 1 ms (curl would read 0 as "no bound").
struct PostLimits {
    std::chrono::milliseconds connect{10'000};  // until the connection stands
    std::chrono::milliseconds total{30'000};    // for the whole exchange
    std::size_t maxAnswerBytes = 1024 * 1024;   // a longer answer body is a failure
};

// A failed submission. The message is a diagnostic for the protocol or a
// dialog, in English; it never holds the check secret.
class ScorePostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Posts attempts, seconds and the player's name (Windows-1252 bytes) to the
// address in the settings and returns the answer's body bytes. Throws
// ScorePostError without opening a connection when the settings cannot send
// (settings.canSendScore() is false) or a number is negative.
std::string postScore(const Settings &settings, std::int32_t attempts, std::int32_t seconds,
                      std::string_view nameCp1252, const PostLimits &limits = {});
