#pragma once

#include "ScoreAddress.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The exact bytes of a score submission: an HTTP/1.0 form post to
// <base address>vivara.php whose body carries the game, the result, the player's
// name and a check value the server recomputes with the shared secret. The
// transport (ScorePost) sends ScoreRequest::bytes() unchanged; the tests compare
// the wire against them.
//
// Attempts and seconds are whole numbers >= 0 and go out as plain decimals;
// a negative one throws std::invalid_argument. Names and the secret are
// Windows-1252 bytes.

struct HeaderLine {
    std::string name;
    std::string value;

    bool operator==(const HeaderLine &) const = default;
};

// One score submission as it goes on the wire.
struct ScoreRequest {
    // The base path + "vivara.php", e.g. "/vivara.php" or "/a/b/vivara.php".
    std::string target;
    // Connection, Content-Type, Content-Length, Host (with ":port" unless the port
    // is 80), Accept, User-Agent: in this order, and no others.
    std::vector<HeaderLine> headers;
    std::string body;

    // "POST <target> HTTP/1.0", each header as "name: value", an empty line, each
    // ended by CR LF; then the body.
    std::string bytes() const;
};

// The request that posts attempts, seconds and the player's name (untrimmed) to
// the score server at address, checked with the secret.
ScoreRequest scoreRequest(const ScoreAddress &address, std::int32_t attempts, std::int32_t seconds,
                          std::string_view nameCp1252, std::string_view secret);

// What the check value digests: "<attempts>-<seconds>-<secret>", e.g. "40-95-" + secret.
std::string checkInput(std::int32_t attempts, std::int32_t seconds, std::string_view secret);

// MD5 of checkInput as 32 lower-case hex digits.
std::string checkValue(std::int32_t attempts, std::int32_t seconds, std::string_view secret);

// "app=ZD%5FDuplora&versuche=<attempts>&zeit=<seconds>&username=<name>&check=<check>&",
// each value form-encoded; the name goes out untrimmed.
std::string requestBody(std::int32_t attempts, std::int32_t seconds, std::string_view nameCp1252,
                        std::string_view secret);
