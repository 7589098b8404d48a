#pragma once

#include "ServiceLog.h"
#include "Settings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace duplora::scores {

// The score service's settings. Each is a command-line flag with an environment
// variable of the same meaning; the flag wins over the variable, the variable
// over the build-time default:
//
//   --listen HOST:PORT      DUPLORA_SCORES_LISTEN            127.0.0.1:8470 (port 0: any free port)
//   --base-path PATH        DUPLORA_SCORES_BASE_PATH         /
//   --database PATH         DUPLORA_SCORES_DATABASE          duplora-scores.sqlite
//   --secret-file FILE      DUPLORA_SCORES_SECRET_FILE       (none; else DUPLORA_SCORE_CHECK_SECRET)
//   --min-seconds N         DUPLORA_SCORES_MIN_SECONDS       10
//   --max-seconds N         DUPLORA_SCORES_MAX_SECONDS       360000 (100 hours)
//   --max-attempts N        DUPLORA_SCORES_MAX_ATTEMPTS      max seconds x 5 (the fastest attempt: two
//                                                            clicks in a fifth of a second)
//   --duplicate-window S    DUPLORA_SCORES_DUPLICATE_WINDOW  600 (0: no duplicate rule)
//   --rate-limit R          DUPLORA_SCORES_RATE_LIMIT        1 (posts per second and client address)
//   --rate-burst N          DUPLORA_SCORES_RATE_BURST        40 (a class behind one address)
//   --client-connections N  DUPLORA_SCORES_CLIENT_CONNECTIONS 256 (open connections per client address)
//   --read-timeout S        DUPLORA_SCORES_READ_TIMEOUT      10
//   --idle-timeout S        DUPLORA_SCORES_IDLE_TIMEOUT      60
//   --drain-timeout S       DUPLORA_SCORES_DRAIN_TIMEOUT     20 (a stop answers what it accepted within it)
//   --threads N             DUPLORA_SCORES_THREADS           1
//   --log-level LEVEL       DUPLORA_SCORES_LOG_LEVEL         info (error, warning, info, debug)
//   --trusted-proxy ADDRS   DUPLORA_SCORES_TRUSTED_PROXIES   none (comma-separated IP addresses)
//
// The database is a SQLite file path, or a postgresql:// URI (libpq's) for a
// PostgreSQL database that several instances may share.
//
// The secret is the game's: DUPLORA_SCORE_CHECK_SECRET (UTF-8 text of 10
// characters that Windows-1252 holds), or a file with the same text and at most
// one line end after it. A file that others may read or write is refused. No
// message ever holds the secret.

// No player turns two cards faster than a tenth of a second each: the default
// bound of attempts is this many per second of the longest game.
constexpr std::int32_t FastestAttemptsPerSecond = 5;

struct ServiceSettings {
    std::string listenAddress = "127.0.0.1";  // an IPv4 or IPv6 literal, without brackets
    std::uint16_t listenPort = 8470;
    std::string basePath = "/";  // starts and ends with "/"
    std::string database = "duplora-scores.sqlite";
    std::string secret;          // 10 Windows-1252 bytes
    std::int32_t minSeconds = 10;
    std::int32_t maxSeconds = 360000;
    std::int32_t maxAttempts = 360000 * FastestAttemptsPerSecond;
    bool maxAttemptsGiven = false;  // else derived from maxSeconds
    std::chrono::seconds duplicateWindow{600};
    double rateLimit = 1.0;  // posts per second and client address
    // A class of thirty behind one school's address sends within seconds; a
    // flood of hundreds is still cut.
    double rateBurst = 40.0;
    unsigned clientConnections = 256;  // per client address
    std::chrono::seconds readTimeout{10};
    std::chrono::seconds idleTimeout{60};
    std::chrono::seconds drainTimeout{20};
    unsigned threads = 1;
    LogLevel logLevel = LogLevel::info;
    // IP literals of the proxies whose X-Forwarded-For names the client.
    std::vector<std::string> trustedProxies;
};

// A refused setting; what() is one line that names it and says why.
class SettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the command line asks for besides running.
enum class SettingsRequest { run, help, version };

struct ServiceSettingsResult {
    SettingsRequest request = SettingsRequest::run;
    ServiceSettings settings;
};

// Reads flags (without the program name) and the environment. Throws SettingError.
ServiceSettingsResult readServiceSettings(const std::vector<std::string> &arguments, const Environment &environment);

// The secret from a secret file's bytes. Throws SettingError.
std::string secretFromFileText(const std::string &text);

// Reads the secret file; refuses one that others may read or write. Throws SettingError.
std::string readSecretFile(const std::string &path);

// The usage text for --help.
std::string serviceUsage();

} // namespace duplora::scores
