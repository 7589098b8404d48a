#include "SettingRows.h"

#include "BuildDefault.h"
#include "ScorePostCheck.h"
#include "SecretFile.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

namespace duplora::scores {

// The build passes the defaults of the three place settings hex-encoded, like
// the game's, so that any character reaches the compiler unchanged.
#ifndef DUPLORA_SCORES_LISTEN_HEX
#error "DUPLORA_SCORES_LISTEN_HEX must be defined by the build"
#endif
#ifndef DUPLORA_SCORES_BASE_PATH_HEX
#error "DUPLORA_SCORES_BASE_PATH_HEX must be defined by the build"
#endif
#ifndef DUPLORA_SCORES_DATABASE_HEX
#error "DUPLORA_SCORES_DATABASE_HEX must be defined by the build"
#endif

namespace {

using S = ServiceSettings;

[[noreturn]] void refuse(const std::string &setting, const std::string &why)
{
    throw SettingError(setting + ": " + why);
}

// A whole decimal number within [low, high].
std::int64_t wholeNumber(const std::string &setting, const std::string &text, std::int64_t low, std::int64_t high)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        refuse(setting, "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

double positiveNumber(const std::string &setting, const std::string &text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0)
        refuse(setting, "must be a number above 0");
    return value;
}

// A reader of a whole number within [low, high] into one member.
template <typename Member>
auto whole(Member S::*member, std::int64_t low, std::int64_t high)
{
    return [member, low, high](S &s, const std::string &setting, const std::string &text) {
        s.*member = static_cast<Member>(wholeNumber(setting, text, low, high));
    };
}

auto seconds(std::chrono::seconds S::*member, std::int64_t low, std::int64_t high)
{
    return [member, low, high](S &s, const std::string &setting, const std::string &text) {
        s.*member = std::chrono::seconds(wholeNumber(setting, text, low, high));
    };
}

// ADDRESS:PORT: the address as a literal without brackets, and the port.
std::pair<std::string, std::uint16_t> listenAddress(const std::string &setting, const std::string &text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        refuse(setting, "must be ADDRESS:PORT, e.g. 127.0.0.1:8470 or [::1]:8470");
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        refuse(setting, "an IPv6 address must stand in brackets, e.g. [::1]:8470");
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(host, error);
    if (error || host.empty())
        refuse(setting, "the address must be an IPv4 or IPv6 address, e.g. 127.0.0.1:8470 or [::1]:8470");
    return {address.to_string(),
            static_cast<std::uint16_t>(wholeNumber(setting + " (port)", text.substr(colon + 1), 0, 65535))};
}

void readListen(S &settings, const std::string &setting, const std::string &text)
{
    std::tie(settings.listenAddress, settings.listenPort) = listenAddress(setting, text);
}

void readMetricsListen(S &settings, const std::string &setting, const std::string &text)
{
    settings.metricsAddress.clear();
    settings.metricsPort = 0;
    if (!text.empty())
        std::tie(settings.metricsAddress, settings.metricsPort) = listenAddress(setting, text);
}

void readBasePath(S &settings, const std::string &setting, const std::string &text)
{
    if (text.empty() || text.front() != '/' || text.back() != '/')
        refuse(setting, "must start and end with \"/\"");
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::strchr("/-._~", c) != nullptr;
        if (!plain || c == '\0')
            refuse(setting, "may hold only ASCII letters, digits, \"/\", \"-\", \".\", \"_\" and \"~\"");
    }
    if (text.find("//") != std::string::npos || text.find("/./") != std::string::npos ||
        text.find("/../") != std::string::npos)
        refuse(setting, "must not hold empty, \".\" or \"..\" segments");
    settings.basePath = text;
}

// An http or https address a page may link to: printable ASCII without
// blanks, quotes or angle brackets.
std::string webAddress(const std::string &setting, const std::string &text)
{
    if (text.empty())
        return text;
    if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0)
        refuse(setting, "must start with http:// or https://");
    for (const char c : text) {
        if (c <= ' ' || c > '~' || std::strchr("\"'<>\\`", c) != nullptr)
            refuse(setting, "may hold only printable ASCII without blanks, quotes, \"<\", \">\" and \"\\\"");
    }
    return text;
}

void readDatabase(S &settings, const std::string &setting, const std::string &text)
{
    if (text.empty())
        refuse(setting, "must not be empty");
    if (text.find('\0') != std::string::npos)
        refuse(setting, "must not hold a NUL character");
    settings.database = text;
}

void readTrustedProxies(S &settings, const std::string &setting, const std::string &text)
{
    settings.trustedProxies.clear();
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(item, error);
        if (error || item.empty())
            refuse(setting, "must be IPv4 or IPv6 addresses separated by commas, e.g. 127.0.0.1,::1");
        settings.trustedProxies.push_back(address.to_string());
        from = comma + 1;
    }
}

void readLogLevel(S &settings, const std::string &setting, const std::string &text)
{
    const std::pair<const char *, LogLevel> levels[] = {
        {"error", LogLevel::error}, {"warning", LogLevel::warning}, {"info", LogLevel::info}, {"debug", LogLevel::debug}};
    for (const auto &[name, level] : levels) {
        if (text == name) {
            settings.logLevel = level;
            return;
        }
    }
    refuse(setting, "must be one of error, warning, info, debug");
}

} // namespace

const std::vector<SettingRow> &settingRows()
{
    static const std::vector<SettingRow> rows = {
        {"--listen", "ADDRESS:PORT", "DUPLORA_SCORES_LISTEN", decodeBuildDefault(DUPLORA_SCORES_LISTEN_HEX),
         "where to listen; [::1]:PORT for IPv6; port 0: any free port", readListen},
        {"--metrics-listen", "ADDRESS:PORT", "DUPLORA_SCORES_METRICS_LISTEN", "",
         "/metrics and /healthz on an address of their own (/metrics then leaves --listen); none", readMetricsListen},
        {"--base-path", "PATH", "DUPLORA_SCORES_BASE_PATH", decodeBuildDefault(DUPLORA_SCORES_BASE_PATH_HEX),
         "the pages' path, starting and ending with /", readBasePath},
        {"--database", "PATH|URI", "DUPLORA_SCORES_DATABASE", decodeBuildDefault(DUPLORA_SCORES_DATABASE_HEX),
         "a SQLite file, or a postgresql:// URI", readDatabase},
        {"--secret-file", "FILE", "DUPLORA_SCORES_SECRET_FILE", "",
         "the check secrets' file, one a line; none: DUPLORA_SCORE_CHECK_SECRET",
         [](S &s, const std::string &, const std::string &path) {
             s.secrets = readSecretFile(path);
             s.secretFile = path;
         }},
        {"--min-seconds", "N", "DUPLORA_SCORES_MIN_SECONDS", "10", "the shortest plausible game",
         whole(&S::minSeconds, 0, INT32_MAX)},
        {"--max-seconds", "N", "DUPLORA_SCORES_MAX_SECONDS", "360000", "the longest plausible game (100 hours)",
         whole(&S::maxSeconds, 0, INT32_MAX)},
        {"--max-attempts", "N", "DUPLORA_SCORES_MAX_ATTEMPTS", "", "none: 5 for each second of --max-seconds",
         whole(&S::maxAttempts, FewestAttempts, INT32_MAX)},
        {"--duplicate-window", "SECONDS", "DUPLORA_SCORES_DUPLICATE_WINDOW", "600",
         "a repeated post within it is stored once; 0: every post is stored",
         seconds(&S::duplicateWindow, 0, 366LL * 24 * 3600)},
        {"--rate-limit", "POSTS_PER_SECOND", "DUPLORA_SCORES_RATE_LIMIT", "1", "posts per client address",
         [](S &s, const std::string &setting, const std::string &text) {
             s.rateLimit = positiveNumber(setting, text);
         }},
        // A class of thirty behind one school's address sends within seconds; a
        // flood of hundreds is still cut.
        {"--rate-burst", "N", "DUPLORA_SCORES_RATE_BURST", "40", "posts a client address may send at once",
         [](S &s, const std::string &setting, const std::string &text) {
             s.rateBurst = static_cast<double>(wholeNumber(setting, text, 1, 1'000'000'000));
         }},
        {"--client-connections", "N", "DUPLORA_SCORES_CLIENT_CONNECTIONS", "256",
         "open connections per client address", whole(&S::clientConnections, 1, 1'000'000)},
        {"--read-timeout", "SECONDS", "DUPLORA_SCORES_READ_TIMEOUT", "10", "to send a whole request",
         seconds(&S::readTimeout, 1, 3600)},
        {"--idle-timeout", "SECONDS", "DUPLORA_SCORES_IDLE_TIMEOUT", "60", "a kept-alive connection may rest",
         seconds(&S::idleTimeout, 1, 24 * 3600)},
        {"--drain-timeout", "SECONDS", "DUPLORA_SCORES_DRAIN_TIMEOUT", "20", "a stop answers the posts within it",
         seconds(&S::drainTimeout, 0, 3600)},
        {"--threads", "N", "DUPLORA_SCORES_THREADS", "1", "network threads; the database has its own",
         whole(&S::threads, 1, 256)},
        {"--log-level", "LEVEL", "DUPLORA_SCORES_LOG_LEVEL", "info", "error, warning, info or debug", readLogLevel},
        {"--trusted-proxy", "ADDRESSES", "DUPLORA_SCORES_TRUSTED_PROXIES", "",
         "proxies whose X-Forwarded-For counts, comma-separated; none", readTrustedProxies},
        {"--keep-addresses", "DAYS", "DUPLORA_SCORES_KEEP_ADDRESSES", "30",
         "a score keeps its client's address this long; 0: none kept", whole(&S::keepAddressDays, 0, 3660)},
        {"--name-blocklist", "FILE", "DUPLORA_SCORES_NAME_BLOCKLIST", "",
         "words a name must not hold, one a line; reread on SIGHUP; none",
         [](S &s, const std::string &setting, const std::string &path) {
             if (path.empty() || path.find('\0') != std::string::npos)
                 refuse(setting, "must name a file");
             s.nameBlocklist = path;
         }},
        {"--page-address", "URL", "DUPLORA_SCORES_PAGE_ADDRESS", "",
         "the pages' address as players reach them, ending in the base path; none: a post's Host",
         [](S &s, const std::string &setting, const std::string &text) {
             s.pageAddress = webAddress(setting, text);
             if (!s.pageAddress.empty() && s.pageAddress.back() != '/')
                 refuse(setting, "must end with \"/\"");
         }},
        {"--game-site", "URL", "DUPLORA_SCORES_GAME_SITE", "", "the game's web site, linked from the pages; none",
         [](S &s, const std::string &setting, const std::string &text) { s.gameSite = webAddress(setting, text); }},
    };
    return rows;
}

void completeSettings(ServiceSettings &settings, const Environment &environment)
{
    if (settings.secrets.empty()) {
        auto secret = environment("DUPLORA_SCORE_CHECK_SECRET");
        if (!secret)
            secret = buildDefaults().ScoreCheckSecret;
        if (secret->empty())
            throw SettingError("no secret: set DUPLORA_SCORE_CHECK_SECRET or give --secret-file FILE");
        settings.secrets = {secretFromText("DUPLORA_SCORE_CHECK_SECRET", *secret)};
    }
    if (settings.minSeconds > settings.maxSeconds)
        throw SettingError("--min-seconds: must not be above --max-seconds");
    if (settings.maxAttempts == 0)
        settings.maxAttempts = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            std::int64_t{settings.maxSeconds} * FastestAttemptsPerSecond, FewestAttempts, INT32_MAX));
}

} // namespace duplora::scores
