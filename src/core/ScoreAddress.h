#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The score server's base address, "http://host[:port]/path/", taken apart. The
// host is a bare host name (see isBareHostName), a dotted IPv4 address or a
// bracketed IPv6 literal; the port is 1..65535; the path ends with "/"; there is
// no user info, query or fragment, and the whole is at most 2000 characters.
struct ScoreAddress {
    std::string host;        // "www.example.de", "127.0.0.1" or "[::1]" (with brackets)
    std::uint16_t port = 80;
    std::string path = "/";  // starts and ends with "/"

    bool operator==(const ScoreAddress &) const = default;
};

// Takes a base address apart into parts. Returns nullptr when it is valid, else
// why not, in a few words that never quote the address.
const char *takeApartScoreBaseAddress(std::string_view address, ScoreAddress &parts);

// The parts of a valid base address; nothing for an invalid one.
std::optional<ScoreAddress> parseScoreBaseAddress(std::string_view address);

// True for a bare host name: ASCII letters, digits, dots and hyphens, 1..253 characters.
bool isBareHostName(std::string_view name);
