#pragma once

#include "FormCodec.h"
#include "ScoreAddress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The exact bytes of a score submission: an HTTP/1.0 form post to
// <base address>vivara.php whose body carries the game, the result, the player's
// name and a check value the server recomputes with the shared secret. The
// transport (ScorePost) sends these bytes unchanged; the tests compare the wire
// against them.
//
// Attempts and seconds are whole numbers >= 0 and go out as plain decimals;
// a negative one throws std::invalid_argument. Names and the secret are
// Windows-1252 bytes.

// What the check value digests: "<attempts>-<seconds>-<secret>", e.g. "40-95-" + secret.
std::string checkInput(std::int32_t attempts, std::int32_t seconds, std::string_view secret);

// MD5 of checkInput as 32 lower-case hex digits.
std::string checkValue(std::int32_t attempts, std::int32_t seconds, std::string_view secret);

// "app=ZD%5FDuplora&versuche=<attempts>&zeit=<seconds>&username=<name>&check=<check>&",
// each value form-encoded; the name goes out untrimmed.
std::string requestBody(std::int32_t attempts, std::int32_t seconds, std::string_view nameCp1252,
                        std::string_view secret);

// The request target: the base path + "vivara.php", e.g. "/vivara.php" or "/a/b/vivara.php".
std::string requestTarget(const ScoreAddress &address);

// The six header lines, in this order and without line ends: Connection,
// Content-Type, Content-Length, Host (with ":port" unless the port is 80),
// Accept, User-Agent.
std::array<std::string, 6> requestHeaderLines(const ScoreAddress &address, std::size_t bodyLength);

// "POST <target> HTTP/1.0", the six header lines and an empty line, each ended by CR LF.
std::string requestHead(const ScoreAddress &address, std::size_t bodyLength);
