/*
 * Builds log lines and puts them out on a file descriptor. The request methods and write check the
 * level first, then join one whole string and pass it to writeLine, which ends it with a newline
 * and loops until the bytes are out. RepeatedLine logs nothing itself: it tells its caller whether
 * a message goes out now, and keeps its count and last time under a mutex.
 */
#include "ServiceLog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace duplora::scores {

namespace {

const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::error:
        return "error";
    case LogLevel::warning:
        return "warning";
    case LogLevel::info:
        return "info";
    case LogLevel::debug:
        return "debug";
    }
    return "";
}

std::string commonLogTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &local);
    return text;
}

} // namespace

std::string ServiceLog::escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up is negative and would print as FFFFFFxx;
        // unsigned, it stays two digits.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so that a typed \x0A (logged as \x5Cx0A) can't be mistaken
        // for a real newline.
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

void ServiceLog::request(std::string_view client, std::string_view method, std::string_view target, unsigned version,
                         unsigned status, std::size_t bytes, std::chrono::nanoseconds duration) const
{
    if (!enabled(LogLevel::info))
        return;
    // Only numbers go in here, so the length is bounded; the texts, which can be long, are joined
    // as strings. The version holds major times ten plus minor: 11 gives HTTP/1.1.
    char tail[96];
    std::snprintf(tail, sizeof tail, " HTTP/%u.%u\" %u %zu %.3fms", version / 10, version % 10, status, bytes,
                  std::chrono::duration<double, std::milli>(duration).count());
    writeLine(std::string(client) + " - - " + commonLogTime() + " \"" + escaped(method) + " " + escaped(target) +
              tail);
}

void ServiceLog::rawRequest(std::string_view client, std::string_view line, unsigned status, std::size_t bytes,
                            std::chrono::nanoseconds duration) const
{
    if (!enabled(LogLevel::info))
        return;
    char tail[96];
    std::snprintf(tail, sizeof tail, "\" %u %zu %.3fms", status, bytes,
                  std::chrono::duration<double, std::milli>(duration).count());
    writeLine(std::string(client) + " - - " + commonLogTime() + " \"" + escaped(line) + tail);
}

void ServiceLog::write(LogLevel level, std::string_view message) const
{
    if (enabled(level))
        writeLine("duplora-scores: " + std::string(levelName(level)) + ": " + std::string(message));
}

void ServiceLog::writeLine(std::string line) const
{
    line += '\n';
    std::size_t written = 0;
    // One call may take only part of the line, so the next goes on after the bytes already out; a
    // call interrupted by a signal is simply repeated.
    while (written < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // stderr is gone; the service goes on without its log
        written += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> RepeatedLine::take(std::string_view message, std::chrono::steady_clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // With one second's interval and calls at 0, 0.3, 0.9 and 1.2 s, the first goes out, two are
    // counted, and the last goes out with "(2 more ...". last_ moves only when a line goes out, so
    // a steady stream can't put the next one off.
    if (last_ && now - *last_ < interval_) {
        ++leftOut_;
        return std::nullopt;
    }
    last_ = now;
    std::string line(message);
    if (leftOut_ > 0)
        line += " (" + std::to_string(leftOut_) + " more like it since the last line)";
    leftOut_ = 0;
    return line;
}

} // namespace duplora::scores
