/*
 * Checks which source each of the process's settings comes from, how unusable settings files are
 * passed over, and where the secret can still be found after reading. The child sets its variables
 * first and then calls appSettings(), since later changes would come too late for the single
 * reading. It folds its findings into the exit code, and the parent compares that code and the
 * text on stderr with what is expected. The first two tests lay out real files and point APPDATA
 * and ProgramData at them; the last works from the environment alone.
 */
#include "ProcessSettings.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// Each test runs its statement in a child process of its own (a death test,
// which Windows runs as a fresh start of this program): appSettings() reads the
// process's settings once and changes its environment.

namespace {

void setVariable(const wchar_t *name, const std::wstring &value)
{
    _wputenv_s(name, value.c_str()); // the C runtime's copy and the system's block
}

// An empty value makes the C runtime remove the variable instead of storing an empty one.
void unsetVariable(const wchar_t *name)
{
    _wputenv_s(name, L"");
}

// Text that GoogleTest's simple regular expressions on Windows match as it stands.
std::string literal(const std::string &text)
{
    // Puts a backslash before each punctuation character, so "C:\a.b" becomes "C\:\\a\.b". The
    // cast matters because ispunct is undefined for negative char values.
    std::string pattern;
    for (const char c : text) {
        if (std::ispunct(static_cast<unsigned char>(c)))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// A folder of this test's own under the temporary folder; the same in the
// death test's child, which runs the test body again.
std::filesystem::path testFolder(const char *name)
{
    // The name carries no process id, since the child has to arrive at the same path. Creating
    // folders that already exist is no error, so the second run does no harm.
    const auto folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(folder / "appdata/Duplora");
    std::filesystem::create_directories(folder / "programdata/Duplora");
    return folder;
}

// Searches whole entries of the system's block, not the C runtime's copy, so the text is found
// under whatever name it stands.
bool environmentBlockHolds(const wchar_t *text)
{
    wchar_t *strings = GetEnvironmentStringsW();
    bool found = false;
    for (const wchar_t *entry = strings; *entry; entry += std::wcslen(entry) + 1)
        found = found || std::wcsstr(entry, text) != nullptr;
    FreeEnvironmentStringsW(strings);
    return found;
}

} // namespace

TEST(ProcessSettingsWin32DeathTest, theEnvironmentWinsOverTheUsersFileWhichWinsOverTheMachinesFile)
{
    const auto folder = testFolder("duplora-settings-order");
    // As Notepad writes it: CR LF.
    std::ofstream(folder / "appdata/Duplora/duplora.conf", std::ios::binary)
        << "DUPLORA_WEBSITE_ADDRESS=user.example\r\nDUPLORA_SCORE_BASE_ADDRESS=http://user.example/\r\nGeheim1234\r\n";
    std::ofstream(folder / "programdata/Duplora/duplora.conf", std::ios::binary)
        << "DUPLORA_SCORE_BASE_ADDRESS=http://machine.example/\nDUPLORA_SCORE_CHECK_SECRET=0123456789\n";
    // Spelled with backslashes because the path must match the message character for character.
    const std::string userFile = (folder / "appdata\\Duplora\\duplora.conf").string();

    // The anchors at both ends allow this one message and nothing else on stderr. The optional \r
    // covers a text-mode stream that writes CR LF.
    EXPECT_EXIT(
        {
            setVariable(L"APPDATA", (folder / "appdata").wstring());
            setVariable(L"ProgramData", (folder / "programdata").wstring());
            setVariable(L"DUPLORA_WEBSITE_ADDRESS", L"env.example");
            unsetVariable(L"DUPLORA_SCORE_BASE_ADDRESS");
            unsetVariable(L"DUPLORA_SCORE_CHECK_SECRET");
            const Settings &settings = appSettings();
            std::exit(settings.WebSiteAddress == "env.example"
                              && settings.scoreAddress == parseScoreBaseAddress("http://user.example/")
                              && settings.ScoreCheckSecret == "0123456789" && settings.problems.empty()
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "^duplora\\: " + literal(userFile) + " line 3\\: it is not NAME\\=value; skipped\r?\n$");
    // Reached in the parent alone, as the child leaves through std::exit.
    std::filesystem::remove_all(folder);
}

TEST(ProcessSettingsWin32DeathTest, aFolderOrAnOversizedFileIsSkippedWithOneLineAndTheDefaultsStand)
{
    const auto folder = testFolder("duplora-settings-bad");
    // Makes duplora.conf itself a folder, so the path exists but cannot be read as a file.
    std::filesystem::create_directories(folder / "appdata/Duplora/duplora.conf");
    // One byte over the limit, the smallest size that has to be refused.
    std::ofstream(folder / "programdata/Duplora/duplora.conf") << std::string(MaxSettingsFileSize + 1, '#');
    const std::string userFile = (folder / "appdata\\Duplora\\duplora.conf").string();
    const std::string machineFile = (folder / "programdata\\Duplora\\duplora.conf").string();

    // Clears all three variables so that the tester's own environment cannot hide the defaults.
    // The pattern also fixes the order: the user's file is reported before the machine's.
    EXPECT_EXIT(
        {
            setVariable(L"APPDATA", (folder / "appdata").wstring());
            setVariable(L"ProgramData", (folder / "programdata").wstring());
            for (const wchar_t *name :
                 {L"DUPLORA_WEBSITE_ADDRESS", L"DUPLORA_SCORE_BASE_ADDRESS", L"DUPLORA_SCORE_CHECK_SECRET"})
                unsetVariable(name);
            const Settings &settings = appSettings();
            std::exit(settings.WebSiteAddress == buildDefaults().WebSiteAddress ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "^duplora\\: " + literal(userFile) + " is not a regular file; skipped\r?\n"
        "duplora\\: " + literal(machineFile) + " is larger than 64 KiB; skipped\r?\n");
    std::filesystem::remove_all(folder);
}

// The section sign shows the two forms of the secret: the settings hold it as the single byte A7,
// while secretForRestart() returns the UTF-8 text. The literal is split after \xA7 because the
// digits 123 would otherwise be read as part of the escape.
TEST(ProcessSettingsWin32DeathTest, theSecretLeavesBothCopiesOfTheEnvironmentAndIsKeptForTheRestart)
{
    // The empty pattern demands silence, so settings files that do not exist must not be reported.
    // Searching the block for the plain start of the value would also catch a copy left under
    // another name.
    EXPECT_EXIT(
        {
            setVariable(L"APPDATA", L"C:\\nonexistent\\duplora-test");
            setVariable(L"ProgramData", L"C:\\nonexistent\\duplora-test");
            setVariable(L"DUPLORA_SCORE_BASE_ADDRESS", L"http://127.0.0.1/");
            setVariable(L"DUPLORA_SCORE_CHECK_SECRET", L"Geheim§123");
            // Both copies of the C runtime exist once getenv and _wgetenv have been used.
            const bool before = std::getenv("DUPLORA_SCORE_CHECK_SECRET") && _wgetenv(L"DUPLORA_SCORE_CHECK_SECRET");

            const Settings &settings = appSettings();
            bool ok = before && settings.canSendScore() && settings.ScoreCheckSecret == "Geheim\xA7" "123";
            ok = ok && std::getenv("DUPLORA_SCORE_CHECK_SECRET") == nullptr;
            ok = ok && _wgetenv(L"DUPLORA_SCORE_CHECK_SECRET") == nullptr;
            ok = ok && GetEnvironmentVariableW(L"DUPLORA_SCORE_CHECK_SECRET", nullptr, 0) == 0;
            ok = ok && !environmentBlockHolds(L"Geheim");
            ok = ok && secretForRestart() == std::optional<std::string_view>("Geheim§123");
            ok = ok && GetEnvironmentVariableW(L"DUPLORA_SCORE_BASE_ADDRESS", nullptr, 0) != 0; // no secret, stays
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}
