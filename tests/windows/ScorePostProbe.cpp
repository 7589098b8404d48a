// Posts one score with the Winsock post and prints how it went, for a test on
// the Linux side that holds the server:
//   score_post_probe BASE_ADDRESS ATTEMPTS SECONDS NAME_HEX SECRET_HEX CONNECT_MS TOTAL_MS
// NAME_HEX is the name's Windows-1252 bytes in hex, SECRET_HEX the secret's
// UTF-8 in hex (the command line's code page would change them). Prints "accepted <body in hex>" and exits 0, or "refused <reason>" and
// exits 1; 2 for a wrong command line.
#include "ScorePost.h"

#include "Settings.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::string> fromHex(const std::string &hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 8) {
        std::fputs("usage: score_post_probe BASE_ADDRESS ATTEMPTS SECONDS NAME_HEX SECRET_HEX CONNECT_MS TOTAL_MS\n", stderr);
        return 2;
    }
    const std::string base = argv[1];
    const auto name = fromHex(argv[4]);
    const auto secret = fromHex(argv[5]);
    if (!name || !secret)
        return 2;
    const Settings settings = readSettings(
        [&](const char *variable) -> std::optional<std::string> {
            if (std::string(variable) == "DUPLORA_SCORE_BASE_ADDRESS")
                return base;
            if (std::string(variable) == "DUPLORA_SCORE_CHECK_SECRET")
                return *secret;
            return std::nullopt;
        },
        {"www.zendavo.de", "", ""});
    PostLimits limits;
    limits.connect = std::chrono::milliseconds(std::atoi(argv[6]));
    limits.total = std::chrono::milliseconds(std::atoi(argv[7]));
    try {
        const std::string body = postScore(settings, std::atoi(argv[2]), std::atoi(argv[3]), *name, limits);
        std::printf("accepted %s\n", toHex(body).c_str());
        return 0;
    } catch (const ScorePostError &error) {
        std::printf("refused %s\n", error.what());
        return 1;
    }
}
