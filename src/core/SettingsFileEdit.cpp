/*
 * Edits a settings file as text, replacing, appending or removing one line and copying the rest
 * byte for byte. Both edits split the text with linesOf and search from the end, then join the
 * pieces before and after the line they found. The functions work on strings alone; reading and
 * writing the file is left to the caller.
 */
#include "SettingsFileEdit.h"

#include <vector>

namespace {

constexpr std::string_view AddressName = "DUPLORA_SCORE_BASE_ADDRESS";

// A line of the text: where it starts, its length without the line end, and
// its length with it.
struct Line {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t withEnd = 0;
};

std::vector<Line> linesOf(std::string_view text)
{
    // The lines cover the text without gaps, each start plus withEnd being the next start.
    // "a\r\nb" gives {0, 1, 3} and {3, 1, 1}; a final LF adds no empty line after it.
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::size_t length = (newline == std::string_view::npos ? text.size() : newline) - start;
        if (length > 0 && text[start + length - 1] == '\r')
            --length;
        lines.push_back({start, length, end - start});
        start = end;
    }
    return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The game's reading of a line (SettingsFile.cpp): the name before the first
// "=", blanks around it ignored; comment lines set nothing.
bool setsScoreAddress(std::string_view line)
{
    // This must accept the same lines as parseSettingsFile; otherwise the edit could change a line
    // that the game doesn't read.
    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first]))
        ++first;
    if (first == line.size() || line[first] == '#')
        return false;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    // "=" is not a blank, so it can't stand before `first` and the subtraction can't wrap.
    std::string_view name = line.substr(first, equals - first);
    while (!name.empty() && isBlank(name.back()))
        name.remove_suffix(1);
    return name == AddressName;
}

std::string_view lineEndFor(std::string_view text)
{
    const auto newline = text.find('\n');
    // A single CR LF anywhere is enough to choose CR LF, and so is a text without any line end.
    const bool bareLf = newline != std::string_view::npos && text.find("\r\n") == std::string_view::npos;
    return bareLf ? "\n" : "\r\n";
}

} // namespace

std::string scoreAddressLine(std::string_view address)
{
    return std::string(AddressName) + "=" + std::string(address);
}

std::string withScoreAddress(std::string_view text, std::string_view address)
{
    const std::vector<Line> lines = linesOf(text);
    const std::string line = scoreAddressLine(address);
    // Searched backwards because parseSettingsFile lets the last setting of a name win; changing
    // an earlier one would have no effect.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (setsScoreAddress(text.substr(it->start, it->length))) {
            std::string edited(text.substr(0, it->start));
            edited += line;
            // Continues after `length`, not `withEnd`, so the old line end is kept.
            edited += text.substr(it->start + it->length);
            return edited;
        }
    }
    std::string appended(text);
    const std::string_view end = lineEndFor(text);
    // Without this the address would run on from an unfinished last line and become part of it.
    if (!appended.empty() && appended.back() != '\n')
        appended += end;
    appended += line;
    appended += end;
    return appended;
}

std::optional<std::string> withoutLine(std::string_view text, std::string_view line)
{
    const std::vector<Line> lines = linesOf(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // The whole line must match, so one whose address was changed later, or that has blanks
        // around the name, is left alone.
        if (text.substr(it->start, it->length) == line) {
            std::string edited(text.substr(0, it->start));
            edited += text.substr(it->start + it->withEnd);
            return edited;
        }
    }
    return std::nullopt;
}
