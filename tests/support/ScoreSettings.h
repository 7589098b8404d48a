#pragma once

#include "Environment.h"
#include "Settings.h"

#include <string>

// The settings a test's score post runs with: the given base address and
// secret (UTF-8, as the environment holds it), nothing else from the real
// environment, and no build-time defaults for the score.
inline Settings scoreSettings(const std::string &baseAddress, const std::string &secretUtf8)
{
    return readSettings(environmentOf({{"DUPLORA_SCORE_BASE_ADDRESS", baseAddress},
                                       {"DUPLORA_SCORE_CHECK_SECRET", secretUtf8}}),
                        {"www.zendavo.de", "", ""});
}
