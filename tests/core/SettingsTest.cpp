/*
 * Checks how raw variables become usable settings, and what is reported when they don't.
 * readSettings judges the web site, the base address and the secret one by one: a bad web site
 * falls back to the default, while a bad score setting switches sending off. Each refusal adds one
 * problem of a single line that names the variable but not its value. Most tests start from a
 * valid score setup and change one variable, so the expected number of problems follows from that
 * variable alone. The last test goes through appSettings and the real process environment.
 */
#include "Environment.h"
#include "ProcessSettings.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The empty score defaults mean that a test which leaves out a score variable sees it reported as
// not set.
const SettingDefaults NoScoreDefaults{"www.zendavo.de", "", ""};

// Reads from a map through the same code that would serve the process environment, and touches no
// real variables or files.
Settings read(const Variables &variables, const SettingDefaults &defaults = NoScoreDefaults)
{
    return readSettings(environmentOf(variables), defaults);
}

// A valid score setup with one variable replaced.
Variables scoreSetupWith(const std::string &name, const std::string &value)
{
    Variables variables{
        {"DUPLORA_SCORE_BASE_ADDRESS", "http://127.0.0.1/"},
        {"DUPLORA_SCORE_CHECK_SECRET", "0123456789"},
    };
    // Replaces one of the two values above, or adds a third variable. Passing the valid secret
    // again returns the setup unchanged.
    variables[name] = value;
    return variables;
}

// Puts a line feed after each line, so one search covers a whole list of problems and no match can
// arise across two of them.
std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";
    return text;
}

} // namespace

TEST(Settings, webSiteAddress)
{
    const struct {
        const char *what;
        // nullopt leaves the variable out, which silently gives the default; an empty string is a
        // value that is present and gets refused.
        std::optional<std::string> value;
        std::string expected;
        // Refused values fall back to the default and add one problem. The limit of 253 counts the
        // whole name, so 253 letters pass and 254 do not.
        bool refused;
    } cases[] = {
        {"unset", std::nullopt, "www.zendavo.de", false},
        {"host name", "example.org", "example.org", false},
        {"single label", "localhost", "localhost", false},
        {"hyphens and digits", "my-host-2.example", "my-host-2.example", false},
        {"IPv4 address", "192.0.2.1", "192.0.2.1", false},
        {"253 characters", std::string(253, 'a'), std::string(253, 'a'), false},
        {"254 characters", std::string(254, 'a'), "www.zendavo.de", true},
        {"empty", "", "www.zendavo.de", true},
        {"address with scheme", "http://example.org", "www.zendavo.de", true},
        {"with port", "example.org:80", "www.zendavo.de", true},
        {"with path", "example.org/", "www.zendavo.de", true},
        {"space", "exa mple.org", "www.zendavo.de", true},
        {"non-ASCII letter", "bücher.de", "www.zendavo.de", true},
        {"line break", "example.org\nfake line", "www.zendavo.de", true},
    };
    for (const auto &c : cases) {
        // The score settings are valid here, so any problem found below must come from the web
        // site.
        Variables variables = scoreSetupWith("DUPLORA_SCORE_CHECK_SECRET", "0123456789");
        if (c.value)
            variables["DUPLORA_WEBSITE_ADDRESS"] = *c.value;
        const Settings settings = read(variables);
        EXPECT_EQ(settings.WebSiteAddress, c.expected) << c.what;
        if (!c.refused) {
            EXPECT_EQ(settings.problems, std::vector<std::string>{}) << c.what;
            continue;
        }
        // Fatal, because the checks below read problems[0].
        ASSERT_EQ(settings.problems.size(), 1u) << c.what;
        EXPECT_NE(settings.problems[0].find("DUPLORA_WEBSITE_ADDRESS"), std::string::npos) << c.what;
        // The message also has to name the address used instead, so a reader of the log knows
        // where the link leads.
        EXPECT_NE(settings.problems[0].find("www.zendavo.de"), std::string::npos) << c.what;
        // A value with a line break must not spread the problem over two lines; "fake line" would
        // otherwise look like a message of its own.
        EXPECT_EQ(settings.problems[0].find('\n'), std::string::npos) << c.what;
        // The score settings are untouched by a bad web-site address.
        EXPECT_TRUE(settings.canSendScore()) << c.what;
    }
}

// The parts are kept as typed: the host keeps its case and its brackets, and the path its escapes,
// so "%20" is not decoded. Only the scheme is compared without regard to case. A missing port
// becomes 80, and 1 and 65535 are the ends of the accepted range.
TEST(Settings, validScoreBaseAddresses)
{
    const struct {
        const char *address;
        ScoreAddress parts;
    } cases[] = {
        {"http://127.0.0.1/", {"127.0.0.1", 80, "/"}},
        {"http://score.example.de/", {"score.example.de", 80, "/"}},
        {"http://score.example.de:8080/a/b/", {"score.example.de", 8080, "/a/b/"}},
        {"HTTP://Score.Example.DE/", {"Score.Example.DE", 80, "/"}},
        {"http://h:1/", {"h", 1, "/"}},
        {"http://h:65535/", {"h", 65535, "/"}},
        {"http://h:80/", {"h", 80, "/"}},
        {"http://[::1]/", {"[::1]", 80, "/"}},
        {"http://[::1]:8080/x/", {"[::1]", 8080, "/x/"}},
        {"http://[2001:db8:0:0:0:0:0:1]/", {"[2001:db8:0:0:0:0:0:1]", 80, "/"}},
        {"http://[::ffff:192.0.2.1]/", {"[::ffff:192.0.2.1]", 80, "/"}},
        {"http://[::]/", {"[::]", 80, "/"}},
        {"http://h/~user/a%20b/;v=1/", {"h", 80, "/~user/a%20b/;v=1/"}},
        {"http://h//", {"h", 80, "//"}},
    };
    for (const auto &c : cases) {
        // Checked twice, once in the parser and once through readSettings, so that a valid address
        // is neither altered nor reported on the way.
        EXPECT_EQ(parseScoreBaseAddress(c.address), c.parts) << c.address;
        const Settings settings = read(scoreSetupWith("DUPLORA_SCORE_BASE_ADDRESS", c.address));
        EXPECT_EQ(settings.problems, std::vector<std::string>{}) << c.address;
        EXPECT_EQ(settings.scoreAddress, c.parts) << c.address;
        EXPECT_TRUE(settings.canSendScore()) << c.address;
    }
}

TEST(Settings, invalidScoreBaseAddresses)
{
    const std::string invalid[] = {
        "",
        "https://h/",
        "ftp://h/",
        "http:/h/",
        "//h/",
        " http://h/",
        "http://h",
        "http://h/vivara.php",
        "http://h/a?b/",
        "http://h/#f/",
        "http://user@h/",
        "http://user:pw@h/",
        "http:///",
        "http://h:/",
        "http://h:0/",
        "http://h:65536/",
        "http://h:123456/",
        "http://h:8x/",
        "http://h:-1/",
        "http://h:80:80/",
        "http://exa mple/",
        "http://bücher.de/",
        "http://h_1/",
        "http://999.1.1.1/",
        "http://1.2.3/",
        "http://01.2.3.4/",
        "http://::1/",
        "http://[::1/",
        "http://[::1]]/",
        "http://[::1]x/",
        "http://[]/",
        "http://[1:2:3:4:5:6:7:8:9]/",
        "http://[1:2:3:4:5:6:7]/",
        "http://[1::2::3]/",
        "http://[:::1]/",
        "http://[12345::1]/",
        "http://[fe80::g]/",
        "http://[fe80::1%25eth0]/",
        "http://[::1.2.3]/",
        "http://[1.2.3.4::]/",
        "http://h/a b/",
        "http://h/a\"b/",
        "http://h/%zz/",
        "http://h/%2/",
        "http://h/\r\nX: y/",
        "http://h/" + std::string(2000, 'a') + "/",
    };
    for (const auto &address : invalid) {
        EXPECT_EQ(parseScoreBaseAddress(address), std::nullopt) << address;
        const Settings settings = read(scoreSetupWith("DUPLORA_SCORE_BASE_ADDRESS", address));
        EXPECT_FALSE(settings.canSendScore()) << address;
        EXPECT_EQ(settings.scoreAddress, std::nullopt) << address;
        // A bad address does not discard the secret; the two are judged apart, and canSendScore is
        // false because one of them is missing.
        EXPECT_EQ(settings.ScoreCheckSecret, "0123456789") << address;
        ASSERT_EQ(settings.problems.size(), 1u) << address;
        // rfind with position 0 can only match at the start, so this asks whether the problem
        // begins with the name of the variable.
        EXPECT_EQ(settings.problems[0].rfind("DUPLORA_SCORE_BASE_ADDRESS ", 0), 0u) << settings.problems[0];
        EXPECT_EQ(settings.problems[0].find('\n'), std::string::npos) << address;
        if (address.size() > 8) {
            EXPECT_EQ(settings.problems[0].find(address.substr(7)), std::string::npos) << settings.problems[0];
        }
    }
}

// The secret comes in as UTF-8 and is stored as Windows-1252, where it must have exactly ten
// characters. "Gehe1m§x€Z" takes 13 bytes in UTF-8, as § needs two and € three, but ten after the
// conversion. "ööööö" takes ten bytes in UTF-8 and is refused, because it has five characters.
TEST(Settings, checkSecret)
{
    const struct {
        const char *what;
        std::string value; // UTF-8
        // nullopt marks a refused secret. In the row with umlauts the literal is split after \x80,
        // because the "a" and "b" that follow are hex digits and would be read as part of the
        // escape.
        std::optional<std::string> bytes;
    } cases[] = {
        {"ten ASCII characters", "0123456789", "0123456789"},
        {"ten spaces", "          ", "          "},
        {"quotes, backslash and ;", "a;b\"c\\d'e$", "a;b\"c\\d'e$"},
        {"ten characters, more bytes", "Gehe1m§x€Z", "Gehe1m\xA7x\x80Z"},
        {"umlauts", "ÄÖÜäöüß€ab", "\xC4\xD6\xDC\xE4\xF6\xFC\xDF\x80" "ab"},
        {"empty", "", std::nullopt},
        {"nine characters", "012345678", std::nullopt},
        {"eleven characters", "0123456789A", std::nullopt},
        {"ten bytes but five characters", "ööööö", std::nullopt},
        {"not representable", "名123456789", std::nullopt},
        {"emoji", "😀123456789", std::nullopt},
        {"Windows-1252 bytes instead of UTF-8", "Gehe1m\xA7x\x80Z", std::nullopt},
    };
    for (const auto &c : cases) {
        const Settings settings = read(scoreSetupWith("DUPLORA_SCORE_CHECK_SECRET", c.value));
        // A refused secret leaves an empty string, never a shortened or partly converted one.
        EXPECT_EQ(settings.ScoreCheckSecret, c.bytes.value_or("")) << c.what;
        EXPECT_EQ(settings.canSendScore(), c.bytes.has_value()) << c.what;
        if (c.bytes) {
            EXPECT_EQ(settings.problems, std::vector<std::string>{}) << c.what;
            continue;
        }
        ASSERT_EQ(settings.problems.size(), 1u) << c.what;
        // Only the beginning is compared, since the wording differs: an empty secret is "not set",
        // a wrong one "invalid".
        EXPECT_EQ(settings.problems[0].rfind("DUPLORA_SCORE_CHECK_SECRET ", 0), 0u) << settings.problems[0];
    }
}

TEST(Settings, theSecretNeverAppearsInAProblem)
{
    // Secrets, valid and not, each beside every kind of trouble with the other settings.
    const std::string secrets[] = {"Gehe1m§x€Z", "0123456789", "geheim", "geheimnisvolle Sache", "名123456789",
                                   "Gehe1m\xA7x\x80Z"};
    const std::optional<std::string> addresses[] = {std::nullopt, "", "https://h/", "http://h/"};
    for (const auto &secret : secrets) {
        for (const auto &address : addresses) {
            // The bad host guarantees at least one problem in each combination, so the searches
            // below never run over an empty text.
            Variables variables{{"DUPLORA_SCORE_CHECK_SECRET", secret}, {"DUPLORA_WEBSITE_ADDRESS", "bad host"}};
            if (address)
                variables["DUPLORA_SCORE_BASE_ADDRESS"] = *address;
            const std::string text = joined(read(variables).problems);
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
            // The search for the whole secret would miss one that was converted or cut short.
            // "Gehe1m" is the part that is the same in UTF-8 and Windows-1252, so it is found in
            // either form, and "geheim" catches the start of the longer phrase.
            EXPECT_EQ(text.find("Gehe1m"), std::string::npos) << text;
            EXPECT_EQ(text.find("0123456789"), std::string::npos) << text;
            EXPECT_EQ(text.find("geheim"), std::string::npos) << text;
        }
    }
}

// Defaults pass the same checks and conversions as variables: the secret is given in UTF-8 and
// comes out as Windows-1252.
TEST(Settings, buildDefaultsFillInForUnsetVariables)
{
    const SettingDefaults defaults{"default.example", "http://defaults.example:81/s/", "Gehe1m§x€Z"};

    const Settings fromDefaults = read({}, defaults);
    EXPECT_EQ(fromDefaults.WebSiteAddress, "default.example");
    EXPECT_EQ(fromDefaults.scoreAddress, (ScoreAddress{"defaults.example", 81, "/s/"}));
    EXPECT_EQ(fromDefaults.ScoreCheckSecret, "Gehe1m\xA7x\x80Z");
    EXPECT_TRUE(fromDefaults.canSendScore());
    EXPECT_EQ(fromDefaults.problems, std::vector<std::string>{});

    // A variable that is present wins, even when empty: that switches sending off.
    const Settings emptied = read({{"DUPLORA_SCORE_BASE_ADDRESS", ""}, {"DUPLORA_SCORE_CHECK_SECRET", ""}}, defaults);
    EXPECT_FALSE(emptied.canSendScore());
    // Two problems and not three, because the web site was left unset and its default is valid.
    // Both entries are read below, so the count is fatal.
    ASSERT_EQ(emptied.problems.size(), 2u);
    EXPECT_EQ(emptied.problems[0], "DUPLORA_SCORE_BASE_ADDRESS is not set; scores cannot be sent");
    EXPECT_EQ(emptied.problems[1], "DUPLORA_SCORE_CHECK_SECRET is not set; scores cannot be sent");

    // An invalid default is refused like an invalid variable.
    const Settings badDefault = read({}, {"default.example", "http://h", "short"});
    EXPECT_FALSE(badDefault.canSendScore());
    EXPECT_EQ(badDefault.problems.size(), 2u);
}

TEST(Settings, nothingConfiguredMeansTwoProblemsAndNoSending)
{
    const Settings settings = read({});
    EXPECT_EQ(settings.WebSiteAddress, "www.zendavo.de");
    EXPECT_FALSE(settings.canSendScore());
    // The web site adds no problem, as its default is a normal result. The parentheses around the
    // vector keep the macro from splitting it at the comma.
    EXPECT_EQ(settings.problems,
              (std::vector<std::string>{"DUPLORA_SCORE_BASE_ADDRESS is not set; scores cannot be sent",
                                        "DUPLORA_SCORE_CHECK_SECRET is not set; scores cannot be sent"}));
}

// Windows' process settings have tests of their own (tests/windows).
#ifndef _WIN32
TEST(SettingsDeathTest, appSettingsReadsTheProcessEnvironmentAndWritesEachProblemOnStderr)
{
    // The block runs in a child process, so the changed variables and the settings that
    // appSettings keeps after its first call do not reach other tests. Both XDG variables point to
    // a folder that does not exist, or a settings file on the machine could supply values. The
    // exit code is 0 only if two calls return the same object, the web site was read and sending
    // is off. The pattern is anchored at both ends, so stderr must hold exactly these two lines; a
    // second report from the second call would fail it.
    EXPECT_EXIT(
        {
            ::setenv("XDG_CONFIG_HOME", "/nonexistent/duplora-test", 1); // no settings files
            ::setenv("XDG_CONFIG_DIRS", "/nonexistent/duplora-test", 1);
            ::setenv("DUPLORA_WEBSITE_ADDRESS", "www.example.org", 1);
            ::setenv("DUPLORA_SCORE_BASE_ADDRESS", "https://score.example.org/", 1);
            ::setenv("DUPLORA_SCORE_CHECK_SECRET", "zu kurz", 1);
            const Settings &settings = appSettings();
            const bool once = &settings == &appSettings();
            std::exit(once && settings.WebSiteAddress == "www.example.org" && !settings.canSendScore() ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "^duplora: DUPLORA_SCORE_BASE_ADDRESS is invalid: [^\n]*; scores cannot be sent\n"
        "duplora: DUPLORA_SCORE_CHECK_SECRET is invalid: [^\n]*; scores cannot be sent\n$");
}
#endif
