#pragma once

#include "ServiceLog.h"
#include "Settings.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace duplora::scores {

// The score service's settings. Each is a command-line flag with an environment
// variable of the same meaning; the flag wins over the variable, the variable
// over the default. The flags, variables, defaults and help texts are the rows
// of SettingRows.cpp; --help, the package's /etc/default file and the docs'
// table are made from them or checked against them.
//
// The secret is the game's: DUPLORA_SCORE_CHECK_SECRET (UTF-8 text of 10
// characters that Windows-1252 holds), or a file with one such text a line, for
// several secrets in use at once (SecretFile.h). No message ever holds a secret.
struct ServiceSettings {
    std::string listenAddress;  // an IPv4 or IPv6 literal, without brackets
    std::uint16_t listenPort = 0;
    // Where /metrics and /healthz are served apart; an empty address: they
    // are served at listenAddress only.
    std::string metricsAddress;
    std::uint16_t metricsPort = 0;
    std::string basePath;  // starts and ends with "/"
    std::string database;  // a SQLite file's path or a postgresql:// URI
    // The check secrets, 10 Windows-1252 bytes each: the secret file's lines,
    // or the one of the game's variable.
    std::vector<std::string> secrets;
    std::string secretFile;  // empty: the secret came from the variable
    std::int32_t minSeconds = 0;
    std::int32_t maxSeconds = 0;
    std::int32_t maxAttempts = 0;
    std::chrono::seconds duplicateWindow{};
    double rateLimit = 0;  // posts per second and client address
    double rateBurst = 0;
    unsigned clientConnections = 0;  // per client address
    std::chrono::seconds readTimeout{};
    std::chrono::seconds idleTimeout{};
    std::chrono::seconds drainTimeout{};
    unsigned threads = 0;
    LogLevel logLevel = LogLevel::info;
    // The pages' address as players reach them (ends in the base path), and
    // the game's web site; each empty when not set.
    std::string pageAddress;
    std::string gameSite;
    // IP literals of the proxies whose X-Forwarded-For names the client.
    std::vector<std::string> trustedProxies;
    std::string nameBlocklist;  // the blocklist file's path; empty: none
    std::int32_t keepAddressDays = 0;  // how long a score keeps its client's address; 0: not at all

    bool operator==(const ServiceSettings &) const = default;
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

// The usage text for --help, made from the rows.
std::string serviceUsage();

} // namespace duplora::scores
