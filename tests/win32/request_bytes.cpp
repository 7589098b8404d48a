// Prints the exact bytes of the score request that the Linux game sends for
// the settings in the environment, the attempts, the seconds and a UTF-8 name:
// the reference the Windows game's post is compared with.
// Usage: request_bytes ATTEMPTS SECONDS NAME
#include "Cp1252.h"
#include "ScoreRequest.h"
#include "Settings.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::cerr << "usage: request_bytes ATTEMPTS SECONDS NAME\n";
        return 2;
    }
    const Settings settings = readSettings([](const char *name) -> std::optional<std::string> {
        const char *value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    const auto name = utf8ToCp1252(argv[3]);
    if (!settings.canSendScore() || !name) {
        std::cerr << "request_bytes: no valid score settings in the environment,"
                     " or a name without Windows-1252 bytes\n";
        return 2;
    }
    const ScoreRequest request = scoreRequest(*settings.scoreAddress, std::stoi(argv[1]), std::stoi(argv[2]), *name,
                                              settings.ScoreCheckSecret);
    const std::string bytes = request.bytes();
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
}
