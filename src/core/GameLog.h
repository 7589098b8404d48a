#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The game's own log, for an administrator who wants to know why a score was
// not sent: every failed send, every skipped settings line and every refused
// setting, one line each with its time. A program without a console (the
// Windows game started from the desktop) shows its stderr nowhere, so on
// Windows the lines go to %LOCALAPPDATA%\Duplora\duplora.log as well.

// The longest the log grows: a line that would take it past this first moves
// it to "duplora.log.1" (replacing an older one), so both together stay below
// twice this.
inline constexpr std::uintmax_t MaxGameLogSize = 256 * 1024;

// The longest text of one line; a longer one is cut and ends in "...".
inline constexpr std::size_t MaxGameLogText = 1000;

// One line of the log, with its CR LF: "2026-12-17T15:36:05Z KIND: TEXT" (the
// time in UTC). Each of `secrets` (the check secret as the settings gave it,
// in whichever encoding) that stands in the text becomes "[secret]"; control
// characters become "?", so that one entry stays one line.
std::string gameLogLine(std::chrono::system_clock::time_point when, std::string_view kind, std::string_view text,
                        const std::vector<std::string_view> &secrets);

// Appends the line to the log file, making its folder when needed, and moves
// the file to FILE.1 first when the line would take it past maxSize. A log
// that cannot be written loses the line: the game goes on as before.
void appendToGameLog(const std::filesystem::path &file, std::string_view line,
                     std::uintmax_t maxSize = MaxGameLogSize);

// The file that a UTF-8 path names (wide on Windows).
std::filesystem::path pathFromUtf8(std::string_view utf8);
