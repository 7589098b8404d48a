#include "ServiceSettings.h"

#include "BuildDefault.h"
#include "Cp1252.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr std::size_t SecretLength = 10;
constexpr std::size_t MaxSecretFileSize = 4096;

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

void readListen(ServiceSettings &settings, const std::string &setting, const std::string &text)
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
    settings.listenAddress = address.to_string();
    settings.listenPort = static_cast<std::uint16_t>(wholeNumber(setting + " (port)", text.substr(colon + 1), 0, 65535));
}

void readBasePath(ServiceSettings &settings, const std::string &setting, const std::string &text)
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

void readDatabase(ServiceSettings &settings, const std::string &setting, const std::string &text)
{
    if (text.empty())
        refuse(setting, "must not be empty");
    if (text.find('\0') != std::string::npos)
        refuse(setting, "must not hold a NUL character");
    settings.database = text;
}

void readTrustedProxies(ServiceSettings &settings, const std::string &setting, const std::string &text)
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

void readLogLevel(ServiceSettings &settings, const std::string &setting, const std::string &text)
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

std::string secretFromText(const std::string &setting, const std::string &utf8)
{
    const auto bytes = utf8ToCp1252(utf8);
    if (!bytes)
        refuse(setting, "the secret is not UTF-8 text of characters that Windows-1252 can hold");
    if (bytes->size() != SecretLength)
        refuse(setting, "the secret must be exactly 10 characters long");
    return *bytes;
}

struct Option {
    const char *flag;
    const char *variable;
    std::function<void(ServiceSettings &, const std::string &setting, const std::string &value)> read;
};

const std::vector<Option> &options()
{
    using S = ServiceSettings;
    static const std::vector<Option> table = {
        {"--listen", "DUPLORA_SCORES_LISTEN", readListen},
        {"--base-path", "DUPLORA_SCORES_BASE_PATH", readBasePath},
        {"--database", "DUPLORA_SCORES_DATABASE", readDatabase},
        {"--secret-file", "DUPLORA_SCORES_SECRET_FILE",
         [](S &s, const std::string &, const std::string &v) { s.secret = readSecretFile(v); }},
        {"--min-seconds", "DUPLORA_SCORES_MIN_SECONDS",
         [](S &s, const std::string &n, const std::string &v) {
             s.minSeconds = static_cast<std::int32_t>(wholeNumber(n, v, 0, INT32_MAX));
         }},
        {"--max-seconds", "DUPLORA_SCORES_MAX_SECONDS",
         [](S &s, const std::string &n, const std::string &v) {
             s.maxSeconds = static_cast<std::int32_t>(wholeNumber(n, v, 0, INT32_MAX));
         }},
        {"--max-attempts", "DUPLORA_SCORES_MAX_ATTEMPTS",
         [](S &s, const std::string &n, const std::string &v) {
             s.maxAttempts = static_cast<std::int32_t>(wholeNumber(n, v, 27, INT32_MAX));
             s.maxAttemptsGiven = true;
         }},
        {"--duplicate-window", "DUPLORA_SCORES_DUPLICATE_WINDOW",
         [](S &s, const std::string &n, const std::string &v) {
             s.duplicateWindow = std::chrono::seconds(wholeNumber(n, v, 0, 366LL * 24 * 3600));
         }},
        {"--rate-limit", "DUPLORA_SCORES_RATE_LIMIT",
         [](S &s, const std::string &n, const std::string &v) { s.rateLimit = positiveNumber(n, v); }},
        {"--rate-burst", "DUPLORA_SCORES_RATE_BURST",
         [](S &s, const std::string &n, const std::string &v) {
             s.rateBurst = static_cast<double>(wholeNumber(n, v, 1, 1'000'000'000));
         }},
        {"--client-connections", "DUPLORA_SCORES_CLIENT_CONNECTIONS",
         [](S &s, const std::string &n, const std::string &v) {
             s.clientConnections = static_cast<unsigned>(wholeNumber(n, v, 1, 1'000'000));
         }},
        {"--read-timeout", "DUPLORA_SCORES_READ_TIMEOUT",
         [](S &s, const std::string &n, const std::string &v) {
             s.readTimeout = std::chrono::seconds(wholeNumber(n, v, 1, 3600));
         }},
        {"--idle-timeout", "DUPLORA_SCORES_IDLE_TIMEOUT",
         [](S &s, const std::string &n, const std::string &v) {
             s.idleTimeout = std::chrono::seconds(wholeNumber(n, v, 1, 24 * 3600));
         }},
        {"--drain-timeout", "DUPLORA_SCORES_DRAIN_TIMEOUT",
         [](S &s, const std::string &n, const std::string &v) {
             s.drainTimeout = std::chrono::seconds(wholeNumber(n, v, 0, 3600));
         }},
        {"--threads", "DUPLORA_SCORES_THREADS",
         [](S &s, const std::string &n, const std::string &v) {
             s.threads = static_cast<unsigned>(wholeNumber(n, v, 1, 256));
         }},
        {"--log-level", "DUPLORA_SCORES_LOG_LEVEL", readLogLevel},
        {"--trusted-proxy", "DUPLORA_SCORES_TRUSTED_PROXIES", readTrustedProxies},
    };
    return table;
}

} // namespace

std::string secretFromFileText(const std::string &text)
{
    std::string utf8 = text;
    if (utf8.ends_with("\r\n"))
        utf8.resize(utf8.size() - 2);
    else if (utf8.ends_with("\n"))
        utf8.pop_back();
    return secretFromText("--secret-file", utf8);
}

std::string readSecretFile(const std::string &path)
{
    const std::string setting = "--secret-file";
    // One descriptor for the check and the read, so the file checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        refuse(setting, std::string("cannot open the file: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        refuse(setting, std::string("cannot read the file: ") + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        refuse(setting, "is not a regular file");
    if (status.st_mode & (S_IROTH | S_IWOTH))
        refuse(setting, "others may read or write the file; allow its owner (and group) only, e.g. chmod 600");
    std::string text;
    char buffer[512];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            refuse(setting, std::string("cannot read the file: ") + std::strerror(errno));
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MaxSecretFileSize)
            refuse(setting, "the file is too large to hold a secret of 10 characters");
    }
    return secretFromFileText(text);
}

ServiceSettingsResult readServiceSettings(const std::vector<std::string> &arguments, const Environment &environment)
{
    ServiceSettingsResult result;
    ServiceSettings &settings = result.settings;
    readListen(settings, "DUPLORA_SCORES_LISTEN (build default)", decodeBuildDefault(DUPLORA_SCORES_LISTEN_HEX));
    readBasePath(settings, "DUPLORA_SCORES_BASE_PATH (build default)", decodeBuildDefault(DUPLORA_SCORES_BASE_PATH_HEX));
    readDatabase(settings, "DUPLORA_SCORES_DATABASE (build default)", decodeBuildDefault(DUPLORA_SCORES_DATABASE_HEX));

    // The flags first, so that --help needs no valid environment.
    std::vector<std::pair<const Option *, std::string>> flags;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            result.request = SettingsRequest::help;
            return result;
        }
        if (argument == "--version") {
            result.request = SettingsRequest::version;
            return result;
        }
        const auto equals = argument.find('=');
        const std::string flag = argument.substr(0, equals);
        const Option *option = nullptr;
        for (const auto &candidate : options()) {
            if (flag == candidate.flag)
                option = &candidate;
        }
        if (!option || !flag.starts_with("--"))
            throw SettingError("unknown argument (see --help)");
        if (equals != std::string::npos) {
            flags.emplace_back(option, argument.substr(equals + 1));
        } else {
            if (i + 1 >= arguments.size())
                refuse(flag, "needs a value");
            flags.emplace_back(option, arguments[++i]);
        }
    }

    std::optional<std::string> secretVariable;
    {
        auto secret = environment("DUPLORA_SCORE_CHECK_SECRET");
        if (!secret)
            secret = buildDefaults().ScoreCheckSecret;
        if (!secret->empty())
            secretVariable = *secret;
    }
    for (const auto &option : options()) {
        const Option *chosen = nullptr;
        std::string value;
        std::string setting;
        for (const auto &[flag, flagValue] : flags) {
            if (flag == &option) {
                chosen = flag;
                value = flagValue;
                setting = option.flag;
            }
        }
        if (!chosen) {
            if (auto fromEnvironment = environment(option.variable)) {
                chosen = &option;
                value = *fromEnvironment;
                setting = option.variable;
            }
        }
        if (chosen)
            option.read(settings, setting, value);
    }
    if (settings.secret.empty()) {
        if (!secretVariable)
            throw SettingError("no secret: set DUPLORA_SCORE_CHECK_SECRET or give --secret-file FILE");
        settings.secret = secretFromText("DUPLORA_SCORE_CHECK_SECRET", *secretVariable);
    }
    if (settings.minSeconds > settings.maxSeconds)
        throw SettingError("--min-seconds: must not be above --max-seconds");
    if (!settings.maxAttemptsGiven)
        settings.maxAttempts = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t{settings.maxSeconds} * FastestAttemptsPerSecond, 27, INT32_MAX));
    return result;
}

std::string serviceUsage()
{
    return "Usage: duplora-scores [OPTION VALUE]...\n"
           "The Duplora score service: receives the game's score posts and shows the top 10.\n"
           "\n"
           "Each option has an environment variable of the same meaning; the option wins.\n"
           "  --listen ADDRESS:PORT    DUPLORA_SCORES_LISTEN            (127.0.0.1:8470; port 0: any free port)\n"
           "  --base-path PATH         DUPLORA_SCORES_BASE_PATH         (/)\n"
           "  --database PATH|URI      DUPLORA_SCORES_DATABASE          (duplora-scores.sqlite; or postgresql://...)\n"
           "  --secret-file FILE       DUPLORA_SCORES_SECRET_FILE       (else DUPLORA_SCORE_CHECK_SECRET)\n"
           "  --min-seconds N          DUPLORA_SCORES_MIN_SECONDS       (10)\n"
           "  --max-seconds N          DUPLORA_SCORES_MAX_SECONDS       (360000)\n"
           "  --max-attempts N         DUPLORA_SCORES_MAX_ATTEMPTS      (5 per second of --max-seconds)\n"
           "  --duplicate-window SECS  DUPLORA_SCORES_DUPLICATE_WINDOW  (600; 0: no duplicate rule)\n"
           "  --rate-limit POSTS/S     DUPLORA_SCORES_RATE_LIMIT        (1, per client address)\n"
           "  --rate-burst N           DUPLORA_SCORES_RATE_BURST        (40)\n"
           "  --client-connections N   DUPLORA_SCORES_CLIENT_CONNECTIONS (256, per client address)\n"
           "  --read-timeout SECS      DUPLORA_SCORES_READ_TIMEOUT      (10)\n"
           "  --idle-timeout SECS      DUPLORA_SCORES_IDLE_TIMEOUT      (60)\n"
           "  --drain-timeout SECS     DUPLORA_SCORES_DRAIN_TIMEOUT     (20; a stop answers posts within it)\n"
           "  --threads N              DUPLORA_SCORES_THREADS           (1)\n"
           "  --log-level LEVEL        DUPLORA_SCORES_LOG_LEVEL         (info: error, warning, info, debug)\n"
           "  --trusted-proxy ADDRS    DUPLORA_SCORES_TRUSTED_PROXIES   (none; proxies whose X-Forwarded-For counts)\n"
           "  --help, --version\n"
           "\n"
           "A bad setting ends the program with exit code 2 and one line on stderr.\n";
}

} // namespace duplora::scores
