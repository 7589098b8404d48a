// Settings from a hostile environment: control characters, line breaks, bytes
// that are no UTF-8 and values of 10 kB. Each is refused with one printable
// line on stderr that names the setting and never holds the value.
#include "Environment.h"
#include "ProcessSettings.h"
#include "Settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace std::string_literals;

const SettingDefaults Defaults{"www.zendavo.de", "http://127.0.0.1/", "0123456789"};

struct HostileValue {
    const char *what;
    std::string value;
};

const HostileValue hostileValues[] = {
    {"10 kB of letters", std::string(10'000, 'k')},
    {"10 kB with a line break every 100 bytes",
     [] {
         std::string value;
         for (int i = 0; i < 100; ++i)
             value += std::string(99, 'z') + "\n";
         return value;
     }()},
    {"a line break and a fake log line", "abc\nduplora: everything is fine"},
    {"terminal escape sequences", "\x1b[2J\x1b[31mrot\x07"},
    {"carriage return over the line", "ab\rXY"},
    {"tab, backspace and DEL", "a\tb\bc\x7F"},
    {"NUL byte inside", "ab\0cd"s},
    {"bytes that are no UTF-8", "\xFF\xFE\xC0\xAF"},
};

// True when every byte is printable and there is no line break.
bool isOnePrintableLine(const std::string &line)
{
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return !line.empty();
}

Settings readWith(const char *name, const std::string &value)
{
    return readSettings(environmentOf({{name, value}}), Defaults);
}

} // namespace

TEST(HostileSettings, eachBadValueIsRefusedWithOnePrintableLineWithoutTheValue)
{
    for (const char *name : {"DUPLORA_WEBSITE_ADDRESS", "DUPLORA_SCORE_BASE_ADDRESS", "DUPLORA_SCORE_CHECK_SECRET"}) {
        for (const auto &hostile : hostileValues) {
            SCOPED_TRACE(std::string(name) + ": " + hostile.what);
            const Settings settings = readWith(name, hostile.value);

            ASSERT_EQ(settings.problems.size(), 1u);
            const std::string &problem = settings.problems[0];
            EXPECT_EQ(problem.rfind(std::string(name) + " ", 0), 0u) << problem;
            EXPECT_TRUE(isOnePrintableLine(problem)) << problem;
            EXPECT_LE(problem.size(), 300u);
            EXPECT_EQ(problem.find(hostile.value), std::string::npos) << problem;
            // Nothing of the value is taken over: the web site falls back, a score
            // setting switches sending off, and the other settings stay as they were.
            EXPECT_EQ(settings.WebSiteAddress, "www.zendavo.de");
            EXPECT_EQ(settings.canSendScore(), name == "DUPLORA_WEBSITE_ADDRESS"s);
        }
    }
}

TEST(HostileSettingsDeathTest, stderrGetsOneLinePerSettingAndNoneOfTheValues)
{
    const std::string secret = "\x1b[2J" + std::string(10'000, 's') + "\nduplora: fake";
    const auto stderrIsClean = [&](const std::string &text) {
        // Three lines, each ended by a line break, and nothing after the last.
        if (text.empty() || text.back() != '\n')
            return false;
        int count = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line); ++count) {
            if (line.rfind("duplora: DUPLORA_", 0) != 0 || !isOnePrintableLine(line) || line.size() > 300)
                return false;
        }
        return count == 3 && text.find(std::string(100, 's')) == std::string::npos
               && text.find(std::string(100, 'w')) == std::string::npos && text.find("fake") == std::string::npos;
    };
    EXPECT_EXIT(
        {
            ::setenv("XDG_CONFIG_HOME", "/nonexistent/duplora-test", 1); // no settings files
            ::setenv("XDG_CONFIG_DIRS", "/nonexistent/duplora-test", 1);
            ::setenv("DUPLORA_WEBSITE_ADDRESS", (std::string(10'000, 'w') + "\r\n\x07").c_str(), 1);
            ::setenv("DUPLORA_SCORE_BASE_ADDRESS", ("http://h/\n" + std::string(10'000, 'w')).c_str(), 1);
            ::setenv("DUPLORA_SCORE_CHECK_SECRET", secret.c_str(), 1);
            std::exit(appSettings().canSendScore() ? 1 : 0);
        },
        testing::ExitedWithCode(0), testing::Truly(stderrIsClean));
}
