#pragma once

#include "Settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The settings of this process. The first call reads them; a setting takes its
// value from the first of these that holds it:
//   1. the environment (DUPLORA_WEBSITE_ADDRESS, ...);
//   2. the user's file: $XDG_CONFIG_HOME/duplora/duplora.conf, where
//      XDG_CONFIG_HOME defaults to ~/.config;
//   3. the system's files: duplora/duplora.conf under each folder of
//      $XDG_CONFIG_DIRS, the first folder first, which defaults to /etc/xdg;
//   4. the build-time default.
// The first call also writes each problem as one line "duplora: ..." on stderr.
//
// It takes DUPLORA_SCORE_CHECK_SECRET out of the environment: the variable is
// removed and its text overwritten where it stood, so that neither a program
// that the game starts nor /proc/PID/environ shows it. The settings, with the
// secret, live on a page of their own that core dumps leave out. Call it first
// thing in main, before a thread exists that could read the environment.
const Settings &appSettings();

// DUPLORA_SCORE_CHECK_SECRET as the environment gave it at start, for the
// restarted copy of the game and nothing else; nothing when it was not set.
std::optional<std::string_view> secretForRestart();

// The settings files in the order of precedence, the user's first. Folders in
// the XDG variables that are not absolute paths are ignored, as the XDG base
// directory rules say.
std::vector<std::string> settingsFilePaths(const Environment &environment);
