#pragma once

#include "Settings.h"

#include <string>
#include <vector>

// Where settings files stand, the user's first, then the machine's: each
// platform's rule, from the environment alone.

// Linux: $XDG_CONFIG_HOME/duplora/duplora.conf (XDG_CONFIG_HOME defaults to
// ~/.config), then duplora/duplora.conf under each folder of $XDG_CONFIG_DIRS,
// the first first (default /etc/xdg). Folders that are not absolute paths are
// ignored, as the XDG base directory rules say.
std::vector<std::string> xdgSettingsFilePaths(const Environment &environment);

// Windows: %APPDATA%\Duplora\duplora.conf, then %ProgramData%\Duplora\duplora.conf.
// A folder that is not an absolute path ("C:\..." or "\\server\...") is ignored.
std::vector<std::string> windowsSettingsFilePaths(const Environment &environment);

// The Windows game's log (GameLog.h): %LOCALAPPDATA%\Duplora\duplora.log; empty
// when LOCALAPPDATA is not an absolute path.
std::string windowsGameLogPath(const Environment &environment);
