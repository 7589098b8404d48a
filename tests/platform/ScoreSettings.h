#pragma once

#include "Settings.h"

#include <optional>
#include <string>
#include <string_view>

// The settings a test's score post runs with: the given base address and
// secret (UTF-8, as the environment holds it), nothing else from the real
// environment, and no build-time defaults for the score.
inline Settings scoreSettings(const std::string &baseAddress, const std::string &secretUtf8)
{
    return readSettings(
        [&](const char *name) -> std::optional<std::string> {
            if (std::string_view(name) == "DUPLORA_SCORE_BASE_ADDRESS")
                return baseAddress;
            if (std::string_view(name) == "DUPLORA_SCORE_CHECK_SECRET")
                return secretUtf8;
            return std::nullopt;
        },
        {"www.zendavo.de", "", ""});
}
