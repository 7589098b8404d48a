#pragma once

#include "ScoreAddress.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program's three settings. Each comes from the first of its sources that
// holds it: an environment variable of its own name, the user's settings file,
// the system's settings file (SettingsFile.h), and last the build-time default
// (the CMake cache variable of the same name). A value that is refused leaves
// one line in `problems` that names the setting, and the file it came from, and
// says why, never the value itself: the check secret must not reach a log, a
// terminal or a dialog.
//
//   DUPLORA_WEBSITE_ADDRESS     a bare host name: ASCII letters, digits, dots and
//                               hyphens, 1..253 characters; a refused value falls
//                               back to the build-time default
//   DUPLORA_SCORE_BASE_ADDRESS  "http://host[:port]/path/": host is a host name as
//                               above, a dotted IPv4 address or a bracketed IPv6
//                               literal; port 1..65535; the path ends with "/"; no
//                               user info, query or fragment
//   DUPLORA_SCORE_CHECK_SECRET  exactly 10 characters that Windows-1252 can hold
//
// A variable that is present wins over the files and the default even when it is
// empty, so an empty score variable switches sending off. A refused web-site
// address falls back to the build-time default, whichever source gave it. Scores can be sent only when both
// score settings are valid; otherwise the submission fails without a connection.

struct Settings {
    std::string WebSiteAddress;
    // The secret's 10 Windows-1252 bytes when it is valid, else empty.
    std::string ScoreCheckSecret;
    // The score server's base address taken apart; present exactly when it is valid.
    std::optional<ScoreAddress> scoreAddress;
    // One line per missing or refused setting, in the order above; no line break
    // inside a line, no value.
    std::vector<std::string> problems;

    bool canSendScore() const { return scoreAddress.has_value() && ScoreCheckSecret.size() == 10; }
};

// True for the problem line of a score setting that no source holds ("... is not
// set; scores cannot be sent"), as against one whose value was refused.
bool isUnsetSettingProblem(std::string_view problem);

// The values the build configured, as UTF-8 text. The web-site default was
// checked when the build was configured; the score defaults are checked like
// environment values.
struct SettingDefaults {
    std::string WebSiteAddress;
    std::string ScoreBaseAddress;
    std::string ScoreCheckSecret;
};
const SettingDefaults &buildDefaults();

// Looks up an environment variable by name: its UTF-8 value, or nothing when unset.
using Environment = std::function<std::optional<std::string>(const char *name)>;

// The settings from an environment; reads nothing else and writes nothing.
Settings readSettings(const Environment &environment, const SettingDefaults &defaults = buildDefaults());

// One place that settings come from: `lookup` finds a setting there, and
// `origin` names the place in problem lines ("" for the environment, else the
// settings file's path).
struct SettingSource {
    std::string origin;
    Environment lookup;
};

// The settings from several sources, the first source that holds a setting
// giving its value, the defaults the rest; reads nothing else and writes nothing.
Settings readSettings(const std::vector<SettingSource> &sources, const SettingDefaults &defaults = buildDefaults());
