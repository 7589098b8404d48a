#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

// Small owners for libpq: a connection and a result, with every wait bounded.
// Queries go out through libpq's asynchronous calls and are awaited with poll(),
// so a database that has gone away costs at most the given timeout, never a
// hung thread. Parameters are always sent separately from the SQL text.

// A failed connection or statement. what() is libpq's or the server's
// message; a connection's message has been through pgScrubbed, as libpq
// repeats parts of a connection string it cannot parse (a broken escape in a
// password, a whole URI with a broken host).
class PgError : public std::runtime_error {
public:
    PgError(const std::string &message, std::string sqlState = {})
        : std::runtime_error(message), sqlState_(std::move(sqlState))
    {
    }
    // The SQLSTATE code of a server error, empty for a lost connection.
    const std::string &sqlState() const { return sqlState_; }

private:
    std::string sqlState_;
};

class PgResult {
public:
    explicit PgResult(pg_result *result);
    ~PgResult();
    PgResult(PgResult &&other) noexcept;
    PgResult &operator=(PgResult &&other) noexcept;
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;

    int rows() const;
    bool isNull(int row, int column) const;
    std::string_view text(int row, int column) const;
    std::int64_t integer(int row, int column) const;

private:
    pg_result *result_;
};

class PgConnection {
public:
    // Connects with a libpq connection string or postgresql:// URI; the
    // string's own settings win over the defaults given here (a connect
    // timeout and the application name). Throws PgError.
    PgConnection(const std::string &conninfo, std::chrono::seconds connectTimeout);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Runs one statement with text parameters (nullopt is SQL NULL) and waits
    // at most `timeout` for its result. Throws PgError; after a timeout or a
    // lost connection the connection is broken() and must be replaced.
    PgResult exec(std::string_view sql, const std::vector<std::optional<std::string>> &parameters = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Several statements in one text, without parameters (BEGIN; ...). The
    // result of the last one.
    PgResult execScript(std::string_view sql, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits at most `timeout` for notifications on channels this connection
    // LISTENs to; returns their payloads (empty after the timeout, or at once
    // when `wakeFd`, if given, becomes readable). Throws PgError when the
    // connection is lost.
    std::vector<std::string> notifications(std::chrono::milliseconds timeout, int wakeFd = -1);

    bool broken() const;
    int backendPid() const;

    // Once `abandon` holds true, a wait for the server's answer gives up and
    // the connection is broken (PgError); it is to be closed. Checked every
    // few milliseconds while waiting; null for never.
    void abandonWhen(const std::atomic<bool> *abandon) { abandon_ = abandon; }

private:
    PgResult finish(std::chrono::milliseconds timeout);
    void waitFor(short events, std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void fail(const std::string &what);

    pg_conn *connection_;
    bool broken_ = false;
    const std::atomic<bool> *abandon_ = nullptr;
};

// A PostgreSQL array literal of text values ({"a","b\"c"}), for a parameter
// such as $1::text[].
std::string pgTextArray(const std::vector<std::string> &values);

// The connection string with any password taken out, for logs and messages.
std::string pgRedacted(const std::string &conninfo);

// A message about the connection string `conninfo` with the string itself
// (as given and percent-decoded) shown redacted and every password it may
// hold (a URI's user info, password= values, each as given and
// percent-decoded) replaced by ***, also where the string cannot be parsed.
std::string pgScrubbed(std::string message, const std::string &conninfo);

// What the server says besides results (NOTICE, WARNING, a FATAL on an idle
// connection) and libpq's own notices: one line each, with a level taken from
// the message's severity. Without a sink they are dropped, never written to
// stderr raw. Set it once, before the first connection.
enum class PgNoticeLevel { error, warning, info, debug };
void setPgNoticeSink(std::function<void(PgNoticeLevel, const std::string &)> sink);

// The level of a severity as libpq names it (ERROR, FATAL, WARNING, NOTICE, ...).
PgNoticeLevel pgNoticeLevel(std::string_view severity);
