#pragma once

#include "Settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The settings of this process. The first call reads them; a setting takes its
// value from the first of these that holds it:
//   1. the environment (DUPLORA_WEBSITE_ADDRESS, ...);
//   2. the user's file (settingsFilePaths);
//   3. the system's files (settingsFilePaths);
//   4. the build-time default.
// The first call also reports each problem (reportProblem, kind "duplora"); a
// setting that is simply not set goes to stderr alone, since most players have
// no score server at all.
//
// It takes DUPLORA_SCORE_CHECK_SECRET out of the environment: the variable is
// removed and its text overwritten where it stood, so that neither a program
// that the game starts nor /proc/PID/environ shows it. The settings, with the
// secret, live on a page of their own that core dumps leave out (where the
// system can). Call it first thing in main, before a thread exists that could
// read the environment.
const Settings &appSettings();

// DUPLORA_SCORE_CHECK_SECRET as the environment gave it at start, for the
// restarted copy of the game and nothing else; nothing when it was not set.
std::optional<std::string_view> secretForRestart();

// The settings files in the order of precedence, the user's first: on Linux
// xdgSettingsFilePaths, on Windows windowsSettingsFilePaths (SettingsPaths.h).
std::vector<std::string> settingsFilePaths(const Environment &environment);

// Tells an administrator of a problem: "KIND: TEXT" on stderr, and on Windows a
// time-stamped line in the game's own log (GameLog.h,
// %LOCALAPPDATA%\Duplora\duplora.log). The check secret never reaches either:
// where it stands in the text it is replaced.
void reportProblem(std::string_view kind, std::string_view text);
