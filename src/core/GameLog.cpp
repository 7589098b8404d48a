/*
 * Formats log lines and appends them to a file of limited size. gameLogLine() works in a fixed
 * order: it masks the secrets, shortens the text, replaces control characters and then adds the
 * UTC time and the kind. appendToGameLog() writes a finished line as it is, first moving a file
 * that would grow too large aside to a ".1" name.
 */
#include "GameLog.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace {

void replaceAll(std::string &text, std::string_view what, std::string_view with)
{
    // An empty search text matches at every position and would keep the loop below from ending.
    if (what.empty())
        return;
    // The search resumes behind the inserted text, so a replacement that contains what is not
    // replaced again.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string timeStamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

} // namespace

std::string gameLogLine(std::chrono::system_clock::time_point when, std::string_view kind, std::string_view text,
                        const std::vector<std::string_view> &secrets)
{
    std::string body(text);
    // The longest first, so that a secret inside another is not left in parts.
    std::vector<std::string_view> sorted = secrets;
    std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a.size() > b.size(); });
    // Masking must come before the cut, or a secret lying across the limit would leave its first
    // part unmasked.
    for (const auto secret : sorted)
        replaceAll(body, secret, "[secret]");
    if (body.size() > MaxGameLogText) {
        // Trailing continuation bytes go first, then their lead byte. A complete multi-byte
        // character at the very end is dropped too, and the dots come on top of the limit.
        body.resize(MaxGameLogText);
        // Not in the middle of a UTF-8 character.
        while (!body.empty() && (static_cast<unsigned char>(body.back()) & 0xC0) == 0x80)
            body.pop_back();
        if (!body.empty() && static_cast<unsigned char>(body.back()) >= 0xC0)
            body.pop_back();
        body += "...";
    }
    for (char &c : body) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    std::string line = timeStamp(when) + " ";
    if (!kind.empty())
        line.append(kind).append(": ");
    return line + body + "\r\n";
}

void appendToGameLog(const std::filesystem::path &file, std::string_view line, std::uintmax_t maxSize)
{
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    const auto size = std::filesystem::file_size(file, error);
    // A file that does not exist yet sets error, so nothing is moved. The new line counts towards
    // the limit: 990 bytes plus a line of 20 exceeds 1000.
    if (!error && size + line.size() > maxSize) {
        std::filesystem::path older = file;
        older += ".1";
        // The rename replaces an earlier ".1" file, so one older log is kept; if it fails, the
        // current log is deleted to keep its size bounded.
        std::filesystem::rename(file, older, error);
        if (error)
            std::filesystem::remove(file, error);
    }
    // Binary mode keeps the line's "\r\n" from being translated again on Windows.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    // The char8_t string makes path read the bytes as UTF-8; a plain char string would be taken in
    // the platform's native narrow encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
