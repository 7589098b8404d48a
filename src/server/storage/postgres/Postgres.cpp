#include "Postgres.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <poll.h>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string trimmed(const char *message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char &c : text)
        if (c == '\n')
            c = ' ';
    return text.empty() ? "unknown error" : text;
}

std::function<void(PgNoticeLevel, const std::string &)> &noticeSink()
{
    static std::function<void(PgNoticeLevel, const std::string &)> sink;
    return sink;
}

void receiveNotice(void *, const PGresult *notice)
{
    const auto &sink = noticeSink();
    if (!sink)
        return;
    const char *severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (!severity)
        severity = PQresultErrorField(notice, PG_DIAG_SEVERITY);
    sink(pgNoticeLevel(severity ? severity : ""), trimmed(PQresultErrorMessage(notice)));
}

} // namespace

void setPgNoticeSink(std::function<void(PgNoticeLevel, const std::string &)> sink)
{
    noticeSink() = std::move(sink);
}

PgNoticeLevel pgNoticeLevel(std::string_view severity)
{
    if (severity == "ERROR" || severity == "FATAL" || severity == "PANIC")
        return PgNoticeLevel::error;
    if (severity == "WARNING")
        return PgNoticeLevel::warning;
    if (severity.starts_with("DEBUG"))
        return PgNoticeLevel::debug;
    return PgNoticeLevel::info;  // NOTICE, INFO, LOG and what is unknown
}

PgResult::PgResult(pg_result *result) : result_(result) {}

PgResult::~PgResult()
{
    if (result_)
        PQclear(result_);
}

PgResult::PgResult(PgResult &&other) noexcept : result_(std::exchange(other.result_, nullptr)) {}

PgResult &PgResult::operator=(PgResult &&other) noexcept
{
    if (this != &other) {
        if (result_)
            PQclear(result_);
        result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
}

int PgResult::rows() const
{
    return result_ ? PQntuples(result_) : 0;
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(result_, row, column) != 0;
}

std::string_view PgResult::text(int row, int column) const
{
    return {PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

std::int64_t PgResult::integer(int row, int column) const
{
    const auto value = text(row, column);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc{} || end != value.data() + value.size())
        throw PgError("the database answered with a value that is no whole number");
    return number;
}

PgConnection::PgConnection(const std::string &conninfo, std::chrono::seconds connectTimeout)
{
    // Our defaults first: the string given as dbname is expanded after them,
    // so what it says wins.
    const std::string timeout = std::to_string(connectTimeout.count());
    const char *keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char *values[] = {timeout.c_str(), "duplora-scores", conninfo.c_str(), nullptr};
    connection_ = PQconnectdbParams(keywords, values, 1);
    if (!connection_)
        throw PgError("out of memory for a database connection");
    if (PQstatus(connection_) != CONNECTION_OK) {
        const std::string message = pgScrubbed(trimmed(PQerrorMessage(connection_)), conninfo);
        PQfinish(connection_);
        connection_ = nullptr;
        throw PgError(message);
    }
    PQsetNoticeReceiver(connection_, receiveNotice, nullptr);
    if (PQsetnonblocking(connection_, 1) != 0) {
        PQfinish(connection_);
        connection_ = nullptr;
        throw PgError("cannot make the database connection non-blocking");
    }
}

PgConnection::~PgConnection()
{
    if (connection_)
        PQfinish(connection_);
}

bool PgConnection::broken() const
{
    return broken_ || PQstatus(connection_) != CONNECTION_OK;
}

int PgConnection::backendPid() const
{
    return PQbackendPID(connection_);
}

void PgConnection::fail(const std::string &what)
{
    broken_ = true;
    throw PgError(what);
}

void PgConnection::waitFor(short events, Clock::time_point deadline)
{
    constexpr auto AbandonCheck = std::chrono::milliseconds(20);
    while (true) {
        // Checked after each wait too: an answer that came once the flag was
        // set is not taken.
        // No cancel request is sent: libpq's connects anew and blocks,
        // unbounded where the server has gone away. The connection is broken
        // and closed instead; the server ends its transaction when it finds
        // the client gone, at the latest once the statement has run.
        if (abandon_ && abandon_->load())
            fail("the wait for the database was given up: the service is stopping");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            fail("the database did not answer in time");
        if (abandon_)
            left = std::min(left, AbandonCheck);
        pollfd descriptor{PQsocket(connection_), events, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()) + 1);
        if (ready > 0 && !(abandon_ && abandon_->load()))
            return;
        if (ready < 0 && errno != EINTR)
            fail("cannot wait for the database");
    }
}

PgResult PgConnection::finish(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Send what libpq could not send at once.
    while (true) {
        const int flushed = PQflush(connection_);
        if (flushed == 0)
            break;
        if (flushed < 0)
            fail(trimmed(PQerrorMessage(connection_)));
        waitFor(POLLIN | POLLOUT, deadline);
        if (!PQconsumeInput(connection_))
            fail(trimmed(PQerrorMessage(connection_)));
    }
    // Collect every result; the last one counts, the first error wins.
    PgResult last(nullptr);
    std::optional<PgError> error;
    while (true) {
        while (PQisBusy(connection_)) {
            waitFor(POLLIN, deadline);
            if (!PQconsumeInput(connection_))
                fail(trimmed(PQerrorMessage(connection_)));
        }
        pg_result *result = PQgetResult(connection_);
        if (!result)
            break;
        PgResult owned(result);
        const auto status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !error) {
            const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            error.emplace(trimmed(PQresultErrorMessage(result)), state ? state : "");
        }
        last = std::move(owned);
    }
    if (PQstatus(connection_) != CONNECTION_OK)
        fail(error ? error->what() : trimmed(PQerrorMessage(connection_)));
    if (error)
        throw *error;
    return last;
}

PgResult PgConnection::exec(std::string_view sql, const std::vector<std::optional<std::string>> &parameters,
                            std::chrono::milliseconds timeout)
{
    if (broken())
        throw PgError("the database connection is lost");
    std::vector<const char *> values;
    values.reserve(parameters.size());
    for (const auto &parameter : parameters)
        values.push_back(parameter ? parameter->c_str() : nullptr);
    const std::string text(sql);
    if (!PQsendQueryParams(connection_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                           nullptr, nullptr, 0))
        fail(trimmed(PQerrorMessage(connection_)));
    return finish(timeout);
}

PgResult PgConnection::execScript(std::string_view sql, std::chrono::milliseconds timeout)
{
    if (broken())
        throw PgError("the database connection is lost");
    const std::string text(sql);
    if (!PQsendQuery(connection_, text.c_str()))
        fail(trimmed(PQerrorMessage(connection_)));
    return finish(timeout);
}

std::vector<std::string> PgConnection::notifications(std::chrono::milliseconds timeout, int wakeFd)
{
    if (broken())
        throw PgError("the database connection is lost");
    std::vector<std::string> payloads;
    const auto collect = [&] {
        if (!PQconsumeInput(connection_))
            fail(trimmed(PQerrorMessage(connection_)));
        while (PGnotify *notify = PQnotifies(connection_)) {
            payloads.emplace_back(notify->extra ? notify->extra : "");
            PQfreemem(notify);
        }
    };
    collect();
    if (!payloads.empty())
        return payloads;
    pollfd descriptors[] = {{PQsocket(connection_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(descriptors, wakeFd < 0 ? 1 : 2, static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR)
        fail("cannot wait for the database");
    if (ready > 0 && descriptors[0].revents != 0)
        collect();
    if (PQstatus(connection_) != CONNECTION_OK)
        fail("the database connection is lost");
    return payloads;
}

std::string pgTextArray(const std::vector<std::string> &values)
{
    std::string literal = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            literal += ',';
        literal += '"';
        for (const char c : values[i]) {
            if (c == '"' || c == '\\')
                literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    literal += '}';
    return literal;
}

std::string pgRedacted(const std::string &conninfo)
{
    std::string text = conninfo;
    const auto scheme = text.find("://");
    if (scheme != std::string::npos) {
        // postgresql://user:password@host/...: the password is in the user info.
        const auto authority = scheme + 3;
        const auto end = text.find_first_of("/?", authority);
        const auto at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= authority) {
            const auto colon = text.find(':', authority);
            if (colon != std::string::npos && colon < at)
                text.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=... as a URI parameter or a keyword (quoted or not).
    for (std::size_t from = 0; (from = text.find("password", from)) != std::string::npos;) {
        std::size_t value = from + 8;
        while (value < text.size() && text[value] == ' ')
            ++value;
        if (value >= text.size() || text[value] != '=') {
            from = value;
            continue;
        }
        ++value;
        while (value < text.size() && text[value] == ' ')
            ++value;
        std::size_t end = value;
        if (end < text.size() && text[end] == '\'') {
            ++end;
            while (end < text.size() && text[end] != '\'') {
                if (text[end] == '\\')
                    ++end;
                ++end;
            }
            end = std::min(end + 1, text.size());
        } else {
            while (end < text.size() && text[end] != ' ' && text[end] != '&')
                ++end;
        }
        text.replace(value, end - value, "***");
        from = value + 3;
    }
    return text;
}

namespace {

std::string percentDecoded(std::string_view text)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

void replaceAll(std::string &text, std::string_view what, std::string_view with)
{
    if (what.empty())
        return;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
}

// Every text in the string that may be a password, read loosely: the string
// may be one libpq refused.
std::vector<std::string> passwordsIn(const std::string &conninfo)
{
    std::vector<std::string> found;
    if (const auto scheme = conninfo.find("://"); scheme != std::string::npos) {
        // The user info runs to the last @ (a password may hold / or ?).
        const auto authority = scheme + 3;
        const auto at = conninfo.rfind('@');
        const auto colon = conninfo.find(':', authority);
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            found.push_back(conninfo.substr(colon + 1, at - colon - 1));
    }
    for (std::size_t from = 0; (from = conninfo.find("password", from)) != std::string::npos;) {
        std::size_t value = conninfo.find_first_not_of(' ', from + 8);
        from += 8;
        if (value == std::string::npos || conninfo[value] != '=')
            continue;
        value = conninfo.find_first_not_of(' ', value + 1);
        if (value == std::string::npos)
            break;
        std::size_t end = value;
        if (conninfo[value] == '\'') {
            ++value;
            end = value;
            while (end < conninfo.size() && conninfo[end] != '\'')
                end += conninfo[end] == '\\' ? 2 : 1;
        } else {
            while (end < conninfo.size() && conninfo[end] != ' ' && conninfo[end] != '&')
                ++end;
        }
        found.push_back(conninfo.substr(value, std::min(end, conninfo.size()) - value));
    }
    return found;
}

} // namespace

std::string pgScrubbed(std::string message, const std::string &conninfo)
{
    const std::string redacted = pgRedacted(conninfo);
    replaceAll(message, conninfo, redacted);
    replaceAll(message, percentDecoded(conninfo), redacted);
    for (const auto &password : passwordsIn(conninfo)) {
        replaceAll(message, password, "***");
        replaceAll(message, percentDecoded(password), "***");
        // A password with a character the URI syntax takes for itself is
        // split by libpq into other parts (a host, a port): their messages
        // repeat the pieces.
        for (std::size_t from = 0; from < password.size();) {
            const auto end = std::min(password.find_first_of("/?#[]@:", from), password.size());
            if (end - from >= 3)
                replaceAll(message, std::string_view(password).substr(from, end - from), "***");
            from = end + 1;
        }
    }
    return message;
}
