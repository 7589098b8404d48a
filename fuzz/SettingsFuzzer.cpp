// The three settings from any environment values and build-time defaults: the
// result is consistent (sending needs a parsed address and 10 secret bytes),
// every problem is one printable line, and the problem lines do not depend on
// the secret's characters at all: the same lines come with one of four
// stand-in secrets (unset, not UTF-8, too short, valid).
#include "Require.h"
#include "Cp1252.h"
#include "Environment.h"
#include "Settings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>


namespace {

constexpr const char *WebSite = "DUPLORA_WEBSITE_ADDRESS";
constexpr const char *BaseAddress = "DUPLORA_SCORE_BASE_ADDRESS";
constexpr const char *Secret = "DUPLORA_SCORE_CHECK_SECRET";

Settings read(const Variables &variables, const SettingDefaults &defaults)
{
    return readSettings(environmentOf(variables), defaults);
}

bool hasNoControlByte(const std::string &text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

// A problem goes to stderr as one short line.
bool isPrintableLine(const std::string &line) { return !line.empty() && line.size() <= 300 && hasNoControlByte(line); }

bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    SettingDefaults defaults{"www.zendavo.de", input.ConsumeRandomLengthString(2100),
                             input.ConsumeRandomLengthString(64)};
    Variables variables;
    for (const char *name : {WebSite, BaseAddress, Secret}) {
        if (input.ConsumeBool())
            variables[name] = input.ConsumeRandomLengthString(2100);
    }
    const auto effective = [&](const char *name, const std::string &fallback) {
        const auto it = variables.find(name);
        return it != variables.end() ? it->second : fallback;
    };
    const std::string address = effective(BaseAddress, defaults.ScoreBaseAddress);
    const std::string secret = effective(Secret, defaults.ScoreCheckSecret);

    const Settings settings = read(variables, defaults);

    // Sending needs both score settings, each taken apart and checked.
    REQUIRE(settings.canSendScore() == (settings.scoreAddress.has_value() && settings.ScoreCheckSecret.size() == 10));
    REQUIRE(settings.scoreAddress == parseScoreBaseAddress(address));
    if (settings.scoreAddress) {
        const ScoreAddress &parts = *settings.scoreAddress;
        REQUIRE(!parts.host.empty() && parts.port >= 1);
        REQUIRE(startsWith(parts.path, "/") && parts.path.back() == '/');
        // Host and path go into the request head: no blank or control byte may.
        const std::string inHead = parts.host + parts.path;
        REQUIRE(hasNoControlByte(inHead) && inHead.find(' ') == std::string::npos);
    }
    REQUIRE(settings.ScoreCheckSecret.empty() || settings.ScoreCheckSecret.size() == 10);
    if (!settings.ScoreCheckSecret.empty())
        REQUIRE(cp1252ToUtf8(settings.ScoreCheckSecret) == secret);
    REQUIRE(isBareHostName(settings.WebSiteAddress));
    if (const auto it = variables.find(WebSite); it != variables.end() && isBareHostName(it->second))
        REQUIRE(settings.WebSiteAddress == it->second);

    // One line per refused setting, in order, each naming its setting.
    const bool webSiteRefused = variables.contains(WebSite) && !isBareHostName(variables[WebSite]);
    const std::size_t expectedProblems = (webSiteRefused ? 1u : 0u) + (settings.scoreAddress ? 0u : 1u)
                                         + (settings.ScoreCheckSecret.empty() ? 1u : 0u);
    REQUIRE(settings.problems.size() == expectedProblems);
    std::size_t next = 0;
    if (webSiteRefused)
        REQUIRE(startsWith(settings.problems[next++], std::string(WebSite) + " "));
    if (!settings.scoreAddress)
        REQUIRE(startsWith(settings.problems[next++], std::string(BaseAddress) + " "));
    if (settings.ScoreCheckSecret.empty())
        REQUIRE(startsWith(settings.problems[next++], std::string(Secret) + " "));
    for (const auto &problem : settings.problems)
        REQUIRE(isPrintableLine(problem));

    // The problem lines say nothing of the secret beyond which of four kinds it is.
    bool sameAsAStandIn = false;
    for (const char *standIn : {"", "\xFF", "x", "0123456789"}) {
        Variables replaced = variables;
        replaced[Secret] = standIn;
        sameAsAStandIn = sameAsAStandIn || read(replaced, defaults).problems == settings.problems;
    }
    REQUIRE(sameAsAStandIn);
    return 0;
}
