/*
 * Checks the edits that setup makes to an administrator's settings file, as pure functions from
 * the old text to the new. withScoreAddress replaces or appends the address line, and withoutLine
 * takes out one exact line again. Both work on raw bytes, so comments, secrets and unreadable
 * bytes have to survive. The results are read back with parseSettingsFile, which ties the edits to
 * what the game understands.
 */
#include "ScoreAddress.h"
#include "SettingsFile.h"
#include "SettingsFileEdit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr const char *Address = "http://punkte.schule.example/duplora/";
// Without a line end: the edit chooses or keeps the one in the file, and withoutLine compares
// against this bare text.
const std::string Line = std::string("DUPLORA_SCORE_BASE_ADDRESS=") + Address;

} // namespace

// What the installer's /SCORESERVER= makes of a settings file: only the
// address line changes or comes in, every other byte stays.
TEST(SettingsFileEdit, theAddressSetAndEveryOtherLineKept)
{
    // An appended line takes the line end the file already uses, and CR LF if it has none yet. A
    // last line without an end is closed first, or the address would run into its value. A
    // replaced line keeps its own end, even if that is none. The case with a NUL passes its
    // length, 33, because a plain literal would stop at the NUL.
    const struct {
        const char *what;
        std::string before;
        std::string after;
    } cases[] = {
        {"no file yet", "", Line + "\r\n"},
        {"a secret and a comment, CR LF", "# Schule\r\nDUPLORA_SCORE_CHECK_SECRET=Geheim-123\r\n",
         "# Schule\r\nDUPLORA_SCORE_CHECK_SECRET=Geheim-123\r\n" + Line + "\r\n"},
        {"a last line without a line end", "DUPLORA_SCORE_CHECK_SECRET=Geheim-123",
         "DUPLORA_SCORE_CHECK_SECRET=Geheim-123\r\n" + Line + "\r\n"},
        {"LF line ends stay LF", "# a\nDUPLORA_WEBSITE_ADDRESS=a.example\n",
         "# a\nDUPLORA_WEBSITE_ADDRESS=a.example\n" + Line + "\n"},
        {"an address changed in its place, its line end kept",
         "DUPLORA_SCORE_CHECK_SECRET= a=b#c \r\nDUPLORA_SCORE_BASE_ADDRESS=http://alt.example/\r\n# Ende\r\n",
         "DUPLORA_SCORE_CHECK_SECRET= a=b#c \r\n" + Line + "\r\n# Ende\r\n"},
        {"an address as the last line without a line end", "# x\nDUPLORA_SCORE_BASE_ADDRESS=http://alt.example/",
         "# x\n" + Line},
        {"blanks around the name, as the game reads it", " \tDUPLORA_SCORE_BASE_ADDRESS =http://alt.example/\r\n",
         Line + "\r\n"},
        {"only the last of two address lines, the one the game reads",
         "DUPLORA_SCORE_BASE_ADDRESS=http://a.example/\r\nDUPLORA_SCORE_BASE_ADDRESS=http://b.example/\r\n",
         "DUPLORA_SCORE_BASE_ADDRESS=http://a.example/\r\n" + Line + "\r\n"},
        {"a commented-out address is no address line", "#DUPLORA_SCORE_BASE_ADDRESS=http://a.example/\r\n",
         "#DUPLORA_SCORE_BASE_ADDRESS=http://a.example/\r\n" + Line + "\r\n"},
        {"bytes that are no UTF-8 and a NUL stay", std::string("DUPLORA_SCORE_CHECK_SECRET=\xe4\x00x\xff\r\n", 33),
         std::string("DUPLORA_SCORE_CHECK_SECRET=\xe4\x00x\xff\r\n", 33) + Line + "\r\n"},
    };
    for (const auto &c : cases) {
        const std::string after = withScoreAddress(c.before, Address);
        EXPECT_EQ(after, c.after) << c.what;
        // The game reads the new address from the result.
        const SettingsFile read = parseSettingsFile(after, "F");
        // at throws if the setting is missing, which fails the test just as a wrong value does.
        EXPECT_EQ(read.values.at("DUPLORA_SCORE_BASE_ADDRESS"), Address) << c.what;
    }
}

// What the uninstaller makes of it: its own line goes, nothing else.
TEST(SettingsFileEdit, theUninstallTakesOutItsLineAlone)
{
    const struct {
        const char *what;
        std::string before;
        // nullopt means the line was not found and nothing needs writing, while an empty string
        // means it was found and nothing else is left.
        std::optional<std::string> after;
    } cases[] = {
        {"the installer's line alone: nothing left", Line + "\r\n", ""},
        {"its line among others", "# Schule\r\n" + Line + "\r\nDUPLORA_SCORE_CHECK_SECRET=Geheim-123",
         "# Schule\r\nDUPLORA_SCORE_CHECK_SECRET=Geheim-123"},
        {"its line last, without a line end", "# Schule\n" + Line, "# Schule\n"},
        {"another address is not its line", "DUPLORA_SCORE_BASE_ADDRESS=http://a.example/\r\n", std::nullopt},
        {"a line that only starts like it is not its line", Line + "x\r\n", std::nullopt},
        {"the last of two equal lines", Line + "\r\n# x\r\n" + Line + "\r\n", Line + "\r\n# x\r\n"},
    };
    // The whole line has to match, so a changed address or one more character keeps it in the
    // file. Of two equal lines the last one goes, the same one withScoreAddress would have
    // replaced.
    for (const auto &c : cases)
        EXPECT_EQ(withoutLine(c.before, Line), c.after) << c.what;
}

// An install and its uninstall give back the administrator's bytes, where the
// file ended with a line end.
TEST(SettingsFileEdit, installThenUninstallGivesTheFileBack)
{
    // The condition on the line end matters: "X" becomes "X", CR LF and the address line, and
    // taking that line out leaves "X" with a CR LF it did not have. An expected nullopt would also
    // fail here, since it equals no string.
    for (const std::string own : {"", "# Schule\r\nDUPLORA_SCORE_CHECK_SECRET=Geheim-123\r\n", "a\nb\n"})
        EXPECT_EQ(withoutLine(withScoreAddress(own, Address), Line), own);
}

// The installer refuses what the game refuses: it runs the game's own rule
// (takeApartScoreBaseAddress); these are the values an administrator types.
TEST(SettingsFileEdit, theInstallersAddressesAreTheGames)
{
    const struct {
        const char *address;
        bool taken;
    } cases[] = {
        {"http://punkte.schule.example/duplora/", true},
        {"http://10.0.0.5:8080/", true},
        {"HTTP://punkte.example/", true},
        {"", false},
        {"https://punkte.schule.example/duplora/", false},
        {"http://punkte.schule.example/duplora", false},
        {"http://punkte.schule.example", false},
        {"\"http://punkte.schule.example/duplora/\"", false},
        {"punkte.schule.example/duplora/", false},
        {"http://punkte.schule.example/du plora/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseScoreBaseAddress(c.address).has_value(), c.taken) << c.address;
}
