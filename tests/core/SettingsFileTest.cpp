/*
 * Follows settings from the text of a file to the values the game uses. parseSettingsFile turns
 * text into values and problems, readSettings merges sources in the order given, and the two path
 * functions say where files are looked for. A source is an origin and a lookup function; an empty
 * origin stands for the environment, and any other is named in the problem texts. The tests pass
 * plain maps as sources, so neither the machine's environment nor its files play a part.
 */
#include "Environment.h"
#include "ProcessSettings.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "SettingsPaths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Values = Variables;
using Lines = std::vector<std::string>;

// Only the web site has a default here. The empty base address and secret make an unset score
// setting show up as a problem.
const SettingDefaults Defaults{"www.zendavo.de", "", ""};

// A source that holds exactly these values.
SettingSource source(std::string origin, Values values)
{
    // environmentOf turns the map into the lookup that readSettings and the path functions ask
    // for, so a name missing from the map counts as unset.
    return {std::move(origin), environmentOf(std::move(values))};
}

} // namespace

// Each line is judged on its own: a bad one is skipped with a problem and the lines after it still
// count. The name is trimmed and must match exactly, while the value runs from the first "=" to
// the line end untouched, except that the CR of a CR LF is not part of it.
TEST(SettingsFile, linesAndWhatBecomesOfThem)
{
    const struct {
        const char *what;
        std::string text;
        Values values;
        Lines problems;
    } cases[] = {
        {"empty file", "", {}, {}},
        {"one setting", "DUPLORA_WEBSITE_ADDRESS=a.example\n", {{"DUPLORA_WEBSITE_ADDRESS", "a.example"}}, {}},
        {"no line break at the end", "DUPLORA_WEBSITE_ADDRESS=a.example", {{"DUPLORA_WEBSITE_ADDRESS", "a.example"}}, {}},
        {"CR LF line ends", "DUPLORA_WEBSITE_ADDRESS=a.example\r\n", {{"DUPLORA_WEBSITE_ADDRESS", "a.example"}}, {}},
        {"comments and blank lines", "# the score server\n\n  \t\n   # indented\nDUPLORA_WEBSITE_ADDRESS=a\n",
         {{"DUPLORA_WEBSITE_ADDRESS", "a"}}, {}},
        {"blanks around the name", " \tDUPLORA_WEBSITE_ADDRESS \t=a", {{"DUPLORA_WEBSITE_ADDRESS", "a"}}, {}},
        // A secret may begin or end with a blank, or hold "=" and "#".
        {"the value exactly as it stands", "DUPLORA_SCORE_CHECK_SECRET= a=b#c d \n",
         {{"DUPLORA_SCORE_CHECK_SECRET", " a=b#c d "}}, {}},
        {"an empty value", "DUPLORA_SCORE_BASE_ADDRESS=\n", {{"DUPLORA_SCORE_BASE_ADDRESS", ""}}, {}},
        {"the last of two wins", "DUPLORA_WEBSITE_ADDRESS=a\nDUPLORA_WEBSITE_ADDRESS=b\n",
         {{"DUPLORA_WEBSITE_ADDRESS", "b"}}, {}},
        {"a line without =", "# x\nGeheim1234\nDUPLORA_WEBSITE_ADDRESS=a\n", {{"DUPLORA_WEBSITE_ADDRESS", "a"}},
         {"F line 2: it is not NAME=value; skipped"}},
        {"an unknown name", "DUPLORA_SCORE_SECRET=Geheim1234\n", {},
         {"F line 1: it names no setting of the game; skipped"}},
        {"names are case-sensitive", "duplora_website_address=a\n", {},
         {"F line 1: it names no setting of the game; skipped"}},
        {"an INI section", "[General]\nDUPLORA_WEBSITE_ADDRESS=a\n", {{"DUPLORA_WEBSITE_ADDRESS", "a"}},
         {"F line 1: it is not NAME=value; skipped"}},
        {"a NUL in a value", std::string("DUPLORA_WEBSITE_ADDRESS=a\0b\n", 28),
         {{"DUPLORA_WEBSITE_ADDRESS", std::string("a\0b", 3)}}, {}},
    };
    for (const auto &c : cases) {
        // The case with a NUL gives the length of its text, 28, since otherwise the literal would
        // end at the NUL and the value would be just "a".
        const SettingsFile file = parseSettingsFile(c.text, "F");
        EXPECT_EQ(file.values, c.values) << c.what;
        EXPECT_EQ(file.problems, c.problems) << c.what;
        // A skipped line may hold a mistyped secret, so a problem names the line by its number and
        // never quotes it.
        for (const auto &problem : file.problems)
            EXPECT_EQ(problem.find("Geheim"), std::string::npos) << c.what;
    }
}

// The choice is made for each setting separately, not for a whole source: one result can mix
// values from the environment and both files.
TEST(SettingsFile, theFirstSourceThatHoldsASettingGivesIt)
{
    const std::string secret = "0123456789";
    const SettingSource environment = source("", {{"DUPLORA_WEBSITE_ADDRESS", "env.example"}});
    const SettingSource user = source("/home/u/.config/duplora/duplora.conf",
                                      {{"DUPLORA_WEBSITE_ADDRESS", "user.example"},
                                       {"DUPLORA_SCORE_BASE_ADDRESS", "http://user.example/"}});
    const SettingSource system = source("/etc/xdg/duplora/duplora.conf",
                                        {{"DUPLORA_SCORE_BASE_ADDRESS", "http://system.example/"},
                                         {"DUPLORA_SCORE_CHECK_SECRET", secret}});

    // The environment gives the web site, the user's file the base address and the system's file
    // the secret; the user's base address hides the system's.
    const Settings all = readSettings({environment, user, system}, Defaults);
    EXPECT_EQ(all.WebSiteAddress, "env.example");
    EXPECT_EQ(all.scoreAddress, (ScoreAddress{"user.example", 80, "/"}));
    EXPECT_EQ(all.ScoreCheckSecret, secret);
    EXPECT_EQ(all.problems, Lines{});

    const Settings filesOnly = readSettings({source("", {}), user, system}, Defaults);
    EXPECT_EQ(filesOnly.WebSiteAddress, "user.example");
    // Sending needs both halves, here the address from the user's file and the secret from the
    // system's.
    EXPECT_TRUE(filesOnly.canSendScore());

    // A source that holds nothing is passed over without a problem, and the web site falls through
    // to the default.
    const Settings systemOnly = readSettings({source("", {}), source("u", {}), system}, Defaults);
    EXPECT_EQ(systemOnly.WebSiteAddress, "www.zendavo.de");
    EXPECT_EQ(systemOnly.scoreAddress, (ScoreAddress{"system.example", 80, "/"}));

    // An empty variable still switches sending off, whatever the files say.
    const Settings emptied = readSettings({source("", {{"DUPLORA_SCORE_CHECK_SECRET", ""}}), system}, Defaults);
    EXPECT_FALSE(emptied.canSendScore());
    // The system's file does hold a valid secret, but the empty variable is found first and the
    // search ends there. The base address still comes from the file, so this is the only problem.
    EXPECT_EQ(emptied.problems, Lines{"DUPLORA_SCORE_CHECK_SECRET is not set; scores cannot be sent"});
}

TEST(SettingsFile, aRefusedValueIsNamedWithItsFileAndCheckedAsFromTheEnvironment)
{
    // The file holds a single setting, so in each case the other score settings are unset and add
    // their own "is not set" problems.
    const auto file = [](const char *name, std::string value) {
        return source("/etc/xdg/duplora/duplora.conf", {{name, std::move(value)}});
    };
    const struct {
        const char *what;
        SettingSource from;
        // The order is fixed as web site, base address, secret, whichever of them is wrong. An
        // empty value from a file reads "is empty" and names the file, whereas an empty variable
        // reads "is not set".
        Lines problems;
        std::string webSite;
    } cases[] = {
        {"web site not a host name", file("DUPLORA_WEBSITE_ADDRESS", "http://a.example/"),
         {"DUPLORA_WEBSITE_ADDRESS in /etc/xdg/duplora/duplora.conf is not a bare host name (ASCII letters, "
          "digits, dots and hyphens, at most 253 characters); using www.zendavo.de",
          "DUPLORA_SCORE_BASE_ADDRESS is not set; scores cannot be sent",
          "DUPLORA_SCORE_CHECK_SECRET is not set; scores cannot be sent"},
         "www.zendavo.de"},
        {"empty base address", file("DUPLORA_SCORE_BASE_ADDRESS", ""),
         {"DUPLORA_SCORE_BASE_ADDRESS in /etc/xdg/duplora/duplora.conf is empty; scores cannot be sent",
          "DUPLORA_SCORE_CHECK_SECRET is not set; scores cannot be sent"},
         "www.zendavo.de"},
        {"https base address", file("DUPLORA_SCORE_BASE_ADDRESS", "https://a.example/"),
         {"DUPLORA_SCORE_BASE_ADDRESS in /etc/xdg/duplora/duplora.conf is invalid: it must start with \"http://\"; "
          "scores cannot be sent",
          "DUPLORA_SCORE_CHECK_SECRET is not set; scores cannot be sent"},
         "www.zendavo.de"},
        {"short secret", file("DUPLORA_SCORE_CHECK_SECRET", "Geheim"),
         {"DUPLORA_SCORE_BASE_ADDRESS is not set; scores cannot be sent",
          "DUPLORA_SCORE_CHECK_SECRET in /etc/xdg/duplora/duplora.conf is invalid: it must be exactly 10 "
          "characters long; scores cannot be sent"},
         "www.zendavo.de"},
    };
    for (const auto &c : cases) {
        // The empty first source stands in for an environment without any of the variables, so the
        // value has to come from the file.
        const Settings settings = readSettings({source("", {}), c.from}, Defaults);
        EXPECT_EQ(settings.problems, c.problems) << c.what;
        EXPECT_EQ(settings.WebSiteAddress, c.webSite) << c.what;
        // Holds for each case because none of them supplies a valid address together with a valid
        // secret.
        EXPECT_FALSE(settings.canSendScore()) << c.what;
    }
}

// The user's folder comes first: XDG_CONFIG_HOME if it is absolute, otherwise .config below an
// absolute HOME, otherwise no user path. The system folders follow in the order of
// XDG_CONFIG_DIRS. The order matters, since readSettings takes a setting from the first source
// that holds it.
TEST(SettingsFile, pathsFollowTheXdgVariables)
{
    const struct {
        const char *what;
        Values variables;
        Lines paths;
    } cases[] = {
        {"nothing set", {}, {"/etc/xdg/duplora/duplora.conf"}},
        {"HOME", {{"HOME", "/home/u"}}, {"/home/u/.config/duplora/duplora.conf", "/etc/xdg/duplora/duplora.conf"}},
        {"XDG_CONFIG_HOME before HOME", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}},
         {"/c/duplora/duplora.conf", "/etc/xdg/duplora/duplora.conf"}},
        {"relative XDG_CONFIG_HOME is ignored", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "c"}},
         {"/home/u/.config/duplora/duplora.conf", "/etc/xdg/duplora/duplora.conf"}},
        {"relative HOME is ignored", {{"HOME", "u"}}, {"/etc/xdg/duplora/duplora.conf"}},
        {"XDG_CONFIG_DIRS in its order", {{"XDG_CONFIG_DIRS", "/a:/b"}},
         {"/a/duplora/duplora.conf", "/b/duplora/duplora.conf"}},
        {"empty and relative folders are skipped", {{"XDG_CONFIG_DIRS", ":rel::/b:"}}, {"/b/duplora/duplora.conf"}},
        {"no usable folder: the default", {{"XDG_CONFIG_DIRS", "rel:"}}, {"/etc/xdg/duplora/duplora.conf"}},
    };
    // ":rel::/b:" splits into "", "rel", "", "/b" and "", and only "/b" is absolute. With "rel:"
    // nothing usable is left, so /etc/xdg steps in as if the variable were unset.
    for (const auto &c : cases) {
        const auto paths = xdgSettingsFilePaths(environmentOf(c.variables));
        EXPECT_EQ(paths, c.paths) << c.what;
    }
}

// Unlike the XDG paths there is no fallback folder, so without usable variables the list is empty.
// A folder counts only if it is absolute, which means a drive with a separator after it or a
// network share. "C:data" depends on the current folder of the drive and "\data" on the current
// drive, so both are left out.
TEST(SettingsFile, pathsOnWindowsAreTheUsersRoamingFolderThenTheMachinesData)
{
    const struct {
        const char *what;
        Values variables;
        Lines paths;
    } cases[] = {
        {"nothing set", {}, {}},
        {"both", {{"APPDATA", "C:\\Users\\jö\\AppData\\Roaming"}, {"ProgramData", "C:\\ProgramData"}},
         {"C:\\Users\\jö\\AppData\\Roaming\\Duplora\\duplora.conf", "C:\\ProgramData\\Duplora\\duplora.conf"}},
        {"a trailing separator is not doubled", {{"APPDATA", "D:\\"}, {"ProgramData", "C:\\data\\"}},
         {"D:\\Duplora\\duplora.conf", "C:\\data\\Duplora\\duplora.conf"}},
        {"a network share", {{"APPDATA", "\\\\server\\u"}}, {"\\\\server\\u\\Duplora\\duplora.conf"}},
        {"relative and empty folders are ignored", {{"APPDATA", "Roaming"}, {"ProgramData", ""}}, {}},
        {"a drive without a separator is relative", {{"APPDATA", "C:data"}, {"ProgramData", "\\data"}}, {}},
    };
    // Runs on other platforms too, because the function works on the text of the variables and
    // needs nothing from Windows.
    for (const auto &c : cases) {
        const auto paths = windowsSettingsFilePaths(environmentOf(c.variables));
        EXPECT_EQ(paths, c.paths) << c.what;
    }
}
