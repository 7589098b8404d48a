#include "Settings.h"

#include "Cp1252.h"
#include "ScoreAddress.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <utility>

// The build system passes the score defaults hex-encoded, so that any character
// of a secret survives the trip through the compiler's command line.
#ifndef DUPLORA_WEBSITE_ADDRESS
#error "DUPLORA_WEBSITE_ADDRESS must be defined by the build"
#endif
#ifndef DUPLORA_SCORE_BASE_ADDRESS_HEX
#error "DUPLORA_SCORE_BASE_ADDRESS_HEX must be defined by the build"
#endif
#ifndef DUPLORA_SCORE_CHECK_SECRET_HEX
#error "DUPLORA_SCORE_CHECK_SECRET_HEX must be defined by the build"
#endif

namespace {

constexpr std::size_t SecretLength = 10;

std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned value = 0;
        std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::string unusable(std::string_view setting, std::string_view why)
{
    return std::string(setting) + " " + std::string(why) + "; scores cannot be sent";
}

void readWebSiteAddress(Settings &settings, const Environment &environment, const SettingDefaults &defaults)
{
    settings.WebSiteAddress = defaults.WebSiteAddress;
    const auto value = environment("DUPLORA_WEBSITE_ADDRESS");
    if (!value)
        return;
    if (!isBareHostName(*value)) {
        settings.problems.push_back("DUPLORA_WEBSITE_ADDRESS is not a bare host name (ASCII letters, digits, dots and "
                                    "hyphens, at most 253 characters); using " + defaults.WebSiteAddress);
        return;
    }
    settings.WebSiteAddress = *value;
}

// A score setting's value from the environment or the default; nothing (and a
// problem) when it is empty.
std::optional<std::string> scoreValue(Settings &settings, const char *name, const Environment &environment,
                                      const std::string &fallback)
{
    std::string value = environment(name).value_or(fallback);
    if (value.empty()) {
        settings.problems.push_back(unusable(name, "is not set"));
        return std::nullopt;
    }
    return value;
}

void readScoreBaseAddress(Settings &settings, const Environment &environment, const SettingDefaults &defaults)
{
    constexpr const char *name = "DUPLORA_SCORE_BASE_ADDRESS";
    const auto value = scoreValue(settings, name, environment, defaults.ScoreBaseAddress);
    if (!value)
        return;
    ScoreAddress parts;
    if (const char *why = takeApartScoreBaseAddress(*value, parts)) {
        settings.problems.push_back(unusable(name, std::string("is invalid: ") + why));
        return;
    }
    settings.scoreAddress = std::move(parts);
}

void readScoreCheckSecret(Settings &settings, const Environment &environment, const SettingDefaults &defaults)
{
    constexpr const char *name = "DUPLORA_SCORE_CHECK_SECRET";
    const auto value = scoreValue(settings, name, environment, defaults.ScoreCheckSecret);
    if (!value)
        return;
    const auto bytes = utf8ToCp1252(*value);
    if (!bytes) {
        settings.problems.push_back(
            unusable(name, "is invalid: it is not UTF-8 text of characters that Windows-1252 can hold"));
        return;
    }
    if (bytes->size() != SecretLength) {
        settings.problems.push_back(unusable(name, "is invalid: it must be exactly 10 characters long"));
        return;
    }
    settings.ScoreCheckSecret = *bytes;
}

} // namespace

const SettingDefaults &buildDefaults()
{
    static const SettingDefaults defaults{
        DUPLORA_WEBSITE_ADDRESS,
        fromHex(DUPLORA_SCORE_BASE_ADDRESS_HEX),
        fromHex(DUPLORA_SCORE_CHECK_SECRET_HEX),
    };
    return defaults;
}

Settings readSettings(const Environment &environment, const SettingDefaults &defaults)
{
    Settings settings;
    readWebSiteAddress(settings, environment, defaults);
    readScoreBaseAddress(settings, environment, defaults);
    readScoreCheckSecret(settings, environment, defaults);
    return settings;
}

const Settings &appSettings()
{
    static const Settings settings = [] {
        Settings read = readSettings([](const char *name) -> std::optional<std::string> {
            if (const char *value = std::getenv(name))
                return std::string(value);
            return std::nullopt;
        });
        for (const auto &problem : read.problems)
            std::cerr << "duplora: " << problem << '\n';
        return read;
    }();
    return settings;
}
