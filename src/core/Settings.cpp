/*
 * Builds a Settings value from an ordered list of sources and the build's defaults. readSettings
 * runs one reader per setting; each finds its value through lookUp, checks it, and either stores
 * it or adds a line to the problems list. The readers don't depend on each other, so a refused
 * setting leaves the others usable. The two score readers share scoreValue, which applies the
 * default and reports an empty value.
 */
#include "Settings.h"

#include "BuildDefault.h"
#include "Cp1252.h"
#include "ScoreAddress.h"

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

// Settings::canSendScore compares with its own literal 10, so the two must change together.
constexpr std::size_t SecretLength = 10;

// A setting's value and the source that gave it.
struct Found {
    std::string value;
    const SettingSource *source = nullptr;
};

// The test is for a present value, not a non-empty one, so an empty string ends the search too.
// The returned pointer refers into `sources` and is valid only as long as that vector is
// unchanged.
std::optional<Found> lookUp(const std::vector<SettingSource> &sources, const char *name)
{
    for (const auto &source : sources) {
        if (auto value = source.lookup(name))
            return Found{std::move(*value), &source};
    }
    return std::nullopt;
}

// The setting's name, and the file its value came from.
std::string subject(std::string_view setting, const SettingSource *source)
{
    std::string text(setting);
    // A default has no source and the environment has an empty origin; in both cases the setting's
    // name stands alone.
    if (source && !source->origin.empty())
        text += " in " + source->origin;
    return text;
}

std::string unusable(std::string_view subject, std::string_view why)
{
    // isUnsetSettingProblem recognises a line by this ending, so the wording here and there must
    // stay the same.
    return std::string(subject) + " " + std::string(why) + "; scores cannot be sent";
}

void readWebSiteAddress(Settings &settings, const std::vector<SettingSource> &sources, const SettingDefaults &defaults)
{
    // Stored first, so both early returns below leave the default in place.
    settings.WebSiteAddress = defaults.WebSiteAddress;
    const auto found = lookUp(sources, "DUPLORA_WEBSITE_ADDRESS");
    if (!found)
        return;
    // A refused value ends the reading: a good address in a later source isn't tried, and the
    // default stands.
    if (!isBareHostName(found->value)) {
        settings.problems.push_back(subject("DUPLORA_WEBSITE_ADDRESS", found->source)
                                    + " is not a bare host name (ASCII letters, digits, dots and hyphens, at most "
                                      "253 characters); using " + defaults.WebSiteAddress);
        return;
    }
    settings.WebSiteAddress = found->value;
}

// A score setting's value from the sources or the default, with the subject for
// problem lines; nothing (and a problem) when it is empty.
std::optional<Found> scoreValue(Settings &settings, const char *name, const std::vector<SettingSource> &sources,
                                const std::string &fallback)
{
    // The null source marks a value that came from the default.
    Found found = lookUp(sources, name).value_or(Found{fallback, nullptr});
    if (found.value.empty()) {
        // Only a file's empty value is called empty. An empty environment variable is reported as
        // not set, so isUnsetSettingProblem is true for it as well.
        const bool fromFile = found.source && !found.source->origin.empty();
        settings.problems.push_back(unusable(subject(name, found.source), fromFile ? "is empty" : "is not set"));
        return std::nullopt;
    }
    return found;
}

void readScoreBaseAddress(Settings &settings, const std::vector<SettingSource> &sources,
                          const SettingDefaults &defaults)
{
    constexpr const char *name = "DUPLORA_SCORE_BASE_ADDRESS";
    const auto found = scoreValue(settings, name, sources, defaults.ScoreBaseAddress);
    if (!found)
        return;
    // Filled apart from the settings and moved in only on success, so a refused address leaves
    // scoreAddress without a value.
    ScoreAddress parts;
    if (const char *why = takeApartScoreBaseAddress(found->value, parts)) {
        settings.problems.push_back(unusable(subject(name, found->source), std::string("is invalid: ") + why));
        return;
    }
    settings.scoreAddress = std::move(parts);
}

void readScoreCheckSecret(Settings &settings, const std::vector<SettingSource> &sources,
                          const SettingDefaults &defaults)
{
    constexpr const char *name = "DUPLORA_SCORE_CHECK_SECRET";
    const auto found = scoreValue(settings, name, sources, defaults.ScoreCheckSecret);
    if (!found)
        return;
    // Converting comes before measuring because the length is counted in Windows-1252 bytes, one
    // per character. Ten characters with one "ä" among them are 11 bytes in UTF-8 but 10 here.
    const auto bytes = utf8ToCp1252(found->value);
    if (!bytes) {
        settings.problems.push_back(unusable(
            subject(name, found->source), "is invalid: it is not UTF-8 text of characters that Windows-1252 can hold"));
        return;
    }
    if (bytes->size() != SecretLength) {
        settings.problems.push_back(
            unusable(subject(name, found->source), "is invalid: it must be exactly 10 characters long"));
        return;
    }
    settings.ScoreCheckSecret = *bytes;
}

} // namespace

bool isUnsetSettingProblem(std::string_view problem)
{
    return problem.ends_with(" is not set; scores cannot be sent");
}

const SettingDefaults &buildDefaults()
{
    // Decoded once, at the first call; the returned reference stays valid for later callers.
    static const SettingDefaults defaults{
        DUPLORA_WEBSITE_ADDRESS,
        decodeBuildDefault(DUPLORA_SCORE_BASE_ADDRESS_HEX),
        decodeBuildDefault(DUPLORA_SCORE_CHECK_SECRET_HEX),
    };
    return defaults;
}

Settings readSettings(const Environment &environment, const SettingDefaults &defaults)
{
    return readSettings(std::vector<SettingSource>{{"", environment}}, defaults);
}

Settings readSettings(const std::vector<SettingSource> &sources, const SettingDefaults &defaults)
{
    Settings settings;
    // The order of these calls is the order of the problem lines.
    readWebSiteAddress(settings, sources, defaults);
    readScoreBaseAddress(settings, sources, defaults);
    readScoreCheckSecret(settings, sources, defaults);
    return settings;
}
