#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// A settings file, /etc/xdg/duplora/duplora.conf or the user's
// ~/.config/duplora/duplora.conf. Each line is one of:
//
//   NAME=value   a setting, under the name of its environment variable
//                (DUPLORA_WEBSITE_ADDRESS, DUPLORA_SCORE_BASE_ADDRESS,
//                DUPLORA_SCORE_CHECK_SECRET); blanks around NAME are ignored,
//                the value is everything after the "=" exactly as it stands
//                (a CR at the end of the line is dropped)
//   # comment    a line whose first non-blank character is "#"
//   (blank)      a line of blanks and tabs alone
//
// A setting given twice takes its last value. Any other line, and a line that
// names no known setting, is skipped with one problem line that gives its number
// but never its text: the line may hold the secret.
struct SettingsFile {
    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> problems; // "ORIGIN line N: ..."
};

// The file's settings; origin names the file in the problem lines.
SettingsFile parseSettingsFile(std::string_view text, std::string_view origin);

// The longest file that is read; a longer one is refused whole.
inline constexpr std::size_t MaxSettingsFileSize = 64 * 1024;
