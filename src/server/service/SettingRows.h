#pragma once

#include "ServiceSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace duplora::scores {

// No player turns two cards faster than a tenth of a second each: the default
// bound of attempts is this many per second of the longest game.
constexpr std::int32_t FastestAttemptsPerSecond = 5;

// One setting: its flag, the variable of the same meaning, its default (read
// by the same parser as a given value) and its line of help.
struct SettingRow {
    std::string flag;      // "--listen"
    std::string value;     // what the flag takes, for the help: "ADDRESS:PORT"
    std::string variable;  // "DUPLORA_SCORES_LISTEN"
    std::string fallback;  // the default as it would be given; empty: none (see help)
    std::string help;      // one short line
    // Reads a given value into the settings; `setting` names where it came
    // from in a refusal. Throws SettingError.
    std::function<void(ServiceSettings &, const std::string &setting, const std::string &value)> read;
};

// Every setting but the secret's variable, in the order of --help.
const std::vector<SettingRow> &settingRows();

// What is left once every row is read: the secret from the game's variable
// when no file gave one, the attempts bound derived from --max-seconds when
// none was given, and the checks between settings. Throws SettingError.
void completeSettings(ServiceSettings &settings, const Environment &environment);

} // namespace duplora::scores
