/*
 * Splits a settings file's text into lines and sorts each into ignored, reported or stored. Lines
 * are views into the caller's text, and only accepted names and values are copied into the result.
 * A bad line never stops the parse, so the settings after it still count.
 */
#include "SettingsFile.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 3> KnownNames{
    "DUPLORA_WEBSITE_ADDRESS",
    "DUPLORA_SCORE_BASE_ADDRESS",
    "DUPLORA_SCORE_CHECK_SECRET",
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

SettingsFile parseSettingsFile(std::string_view text, std::string_view origin)
{
    SettingsFile file;
    const auto problem = [&](std::size_t number, const char *what) {
        file.problems.push_back(std::string(origin) + " line " + std::to_string(number) + ": " + what);
    };
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without LF must use up the whole rest: npos + 1 wraps to 0, and the loop
        // would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        // The trimmed copy only serves to classify the line; the value is cut from `line`, so its
        // blanks survive.
        const std::string_view content = trimmedBlanks(line);
        if (content.empty() || content.front() == '#')
            continue;
        // Only the first "=" separates, so "NAME=a=b" has the value "a=b".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            problem(number, "it is not NAME=value; skipped");
            continue;
        }
        const std::string_view name = trimmedBlanks(line.substr(0, equals));
        bool known = false;
        for (const auto knownName : KnownNames)
            known = known || name == knownName;
        if (!known) {
            problem(number, "it names no setting of the game; skipped");
            continue;
        }
        // Overwrites an earlier entry, which makes the last of several lines win; a plain insert
        // would keep the first.
        file.values.insert_or_assign(std::string(name), std::string(line.substr(equals + 1)));
    }
    return file;
}
