#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace duplora::scores {

// What the log lets through: each level includes those before it.
enum class LogLevel { error, warning, info, debug };

// The service's log on stderr: one line per request in the Common Log Format
// with the answer's duration appended, and the service's own messages, each with
// its level. A line goes out in one write, so lines of several threads never
// mix. Nothing logged holds a request body: no secret, no check value, no name.
class ServiceLog {
public:
    explicit ServiceLog(LogLevel level, int fd = 2) : level_(level), fd_(fd) {}

    bool enabled(LogLevel level) const { return level <= level_; }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    void warning(std::string_view message) const { write(LogLevel::warning, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void debug(std::string_view message) const { write(LogLevel::debug, message); }

    // 127.0.0.1 - - [05/May/2024:12:00:00 +0200] "POST /vivara.php HTTP/1.0" 200 57 0.812ms
    // (at level info; the request line's control characters, quotes and
    // backslashes are written as \xHH).
    void request(std::string_view client, std::string_view method, std::string_view target, unsigned version,
                 unsigned status, std::size_t bytes, std::chrono::nanoseconds duration) const;
    // The same for a request that could not be parsed: its first line as it
    // came (at most a bounded part of it), escaped likewise.
    void rawRequest(std::string_view client, std::string_view line, unsigned status, std::size_t bytes,
                    std::chrono::nanoseconds duration) const;

    // The request line's text as the log writes it.
    static std::string escaped(std::string_view text);

private:
    void write(LogLevel level, std::string_view message) const;
    void writeLine(std::string line) const;

    LogLevel level_;
    int fd_;
};

// A failure that may repeat many times a second (a database outage refusing
// every post): its line goes out at most once a second, the first at once,
// each later one with the number of those left out since ("(41 more like it
// since the last line)"). Thread-safe.
class RepeatedLine {
public:
    explicit RepeatedLine(std::chrono::steady_clock::duration interval = std::chrono::seconds(1))
        : interval_(interval)
    {
    }

    // The message to log at `now`, or nothing when this one is left out.
    std::optional<std::string> take(std::string_view message,
                                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    std::mutex mutex_;
    std::chrono::steady_clock::duration interval_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::uint64_t leftOut_ = 0;
};

} // namespace duplora::scores
