/*
 * Checks how the process collects its settings from the environment and from configuration files,
 * and what it does with the secret afterwards. Each test prepares the environment inside a child
 * process, calls appSettings() there and reports through the exit code, where 0 means that all
 * conditions held. The child's error output is matched against a pattern, which is how the
 * warnings are checked.
 */
#include "ProcessSettings.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char **environ;

// Each test runs in a child process of its own (a death test): appSettings()
// reads the process's settings once and changes its environment.

namespace {

// No settings file of the machine or the user takes part.
void withoutSettingsFiles()
{
    ::setenv("XDG_CONFIG_HOME", "/nonexistent/duplora-test", 1);
    ::setenv("XDG_CONFIG_DIRS", "/nonexistent/duplora-test", 1);
}

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string mappingFlags(const void *address)
{
    // Walks through smaps, where a header line with an address range is followed by the field
    // lines of that mapping. It remembers whether the last header covered the address and returns
    // the first VmFlags line after such a header.
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream fields(line);
        // A header has its first space before any colon, as in "7f10-7f20 rw-p 0000 08:01", while
        // a field line such as "Rss: 4 kB" has the colon first. The dash between two hexadecimal
        // numbers rules out field names that begin with a hex digit.
        if (fields >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') != std::string::npos
            && line.find(':') > line.find(' '))
            inside = from <= where && where < to;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    // Empty when no mapping holds the address or the file cannot be read. A caller that checks for
    // a missing flag has to rule out this result first.
    return {};
}

// Takes the size from the caller, because strlen() would stop at the first overwritten byte.
bool allZero(const char *bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

} // namespace

TEST(ProcessSettingsDeathTest, theSecretLeavesTheEnvironmentAndIsKeptOutOfCoreDumps)
{
    // The entry's address and length are taken before appSettings() runs, since its name cannot be
    // found afterwards. The § is two bytes in the UTF-8 environment but the single byte A7 in the
    // settings, while the value for a restart keeps the UTF-8 form. The expected literal is split
    // after \xA7 because the digits that follow would otherwise belong to the escape. The pattern
    // demands that nothing is written to the error output.
    EXPECT_EXIT(
        {
            withoutSettingsFiles();
            ::setenv("DUPLORA_SCORE_BASE_ADDRESS", "http://127.0.0.1/", 1);
            ::setenv("DUPLORA_SCORE_CHECK_SECRET", "Geheim§123", 1);
            char *entry = nullptr;
            for (char **e = environ; *e; ++e) {
                // 27 characters are the name and its equals sign, so a longer name with the same
                // beginning does not match.
                if (std::strncmp(*e, "DUPLORA_SCORE_CHECK_SECRET=", 27) == 0)
                    entry = *e;
            }
            const std::size_t entrySize = std::strlen(entry);

            const Settings &settings = appSettings();
            bool ok = settings.canSendScore() && settings.ScoreCheckSecret == "Geheim\xA7" "123";
            ok = ok && std::getenv("DUPLORA_SCORE_CHECK_SECRET") == nullptr;
            ok = ok && allZero(entry, entrySize); // overwritten where it stood
            ok = ok && secretForRestart() == std::optional<std::string_view>("Geheim§123");
            // The secret's bytes lie on a page that core dumps leave out ("dd").
            ok = ok && mappingFlags(settings.ScoreCheckSecret.data()).find(" dd") != std::string::npos;
            ok = ok && mappingFlags(secretForRestart()->data()).find(" dd") != std::string::npos;
            const std::string stackFlags = mappingFlags(&entrySize); // a mapping that is dumped
            ok = ok && !stackFlags.empty() && stackFlags.find(" dd") == std::string::npos;
            ok = ok && std::getenv("DUPLORA_SCORE_BASE_ADDRESS") != nullptr; // no secret, stays
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(ProcessSettingsDeathTest, everyEntryOfTheSecretIsOverwrittenAndTheFirstCounts)
{
    // setenv() cannot create a name twice, so the child builds its own environment array, ending
    // in a null pointer. The entries are writable arrays rather than literals because they get
    // overwritten in place. OTHER stands between the two secrets to show that removing them spares
    // a neighbour. The array has to stay alive while environ points to it, and std::exit() ends
    // the child before it goes out of scope.
    EXPECT_EXIT(
        {
            withoutSettingsFiles();
            // execve() allows a name twice; getenv() finds the first.
            char first[] = "DUPLORA_SCORE_CHECK_SECRET=0123456789";
            char second[] = "DUPLORA_SCORE_CHECK_SECRET=abcdefghij";
            char other[] = "OTHER=1";
            std::vector<char *> entries;
            for (char **e = environ; *e; ++e)
                entries.push_back(*e);
            entries.insert(entries.begin(), {first, other, second});
            entries.push_back(nullptr);
            environ = entries.data();

            appSettings();
            bool ok = secretForRestart() == std::optional<std::string_view>("0123456789");
            ok = ok && allZero(first, sizeof first - 1) && allZero(second, sizeof second - 1);
            ok = ok && std::getenv("DUPLORA_SCORE_CHECK_SECRET") == nullptr && std::getenv("OTHER") != nullptr;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ProcessSettingsDeathTest, withoutTheVariableNothingIsHandedOn)
{
    // The variable is removed first, as the child inherits the environment of whoever runs the
    // tests. No value for a restart means exit code 0.
    EXPECT_EXIT(
        {
            withoutSettingsFiles();
            ::unsetenv("DUPLORA_SCORE_CHECK_SECRET");
            appSettings();
            std::exit(secretForRestart() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ProcessSettingsDeathTest, filesAreReadInTheirOrderAndBadFilesAreSkippedWithOneLine)
{
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("duplora-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "user/duplora");
    std::filesystem::create_directories(folder / "first/duplora");
    std::filesystem::create_directories(folder / "second/duplora");
    std::filesystem::create_directories(folder / "big/duplora");
    std::filesystem::create_directories(folder / "fifo/duplora");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the child reads them.
    std::ofstream(folder / "user/duplora/duplora.conf") << "DUPLORA_WEBSITE_ADDRESS=user.example\n";
    // The second line has no equals sign. It costs a warning with its line number, but the address
    // in the line before it still counts.
    std::ofstream(folder / "first/duplora/duplora.conf") << "DUPLORA_SCORE_BASE_ADDRESS=http://first.example/\n"
                                                            "Geheim1234\n";
    std::ofstream(folder / "second/duplora/duplora.conf") << "DUPLORA_SCORE_BASE_ADDRESS=http://second.example/\n"
                                                             "DUPLORA_SCORE_CHECK_SECRET=0123456789\n";
    // One byte over the limit is enough for the whole file to be skipped.
    std::ofstream(folder / "big/duplora/duplora.conf") << std::string(MaxSettingsFileSize + 1, '#');
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not
    // check the file type could hang here.
    ASSERT_EQ(::mkfifo((folder / "fifo/duplora/duplora.conf").c_str(), 0600), 0);
    const std::string f = folder.string();

    // The user's file comes first, then the folders of XDG_CONFIG_DIRS from left to right. For
    // each name the first value found wins: the address comes from "first" although "second" has
    // one too, and the secret comes from "second" because no earlier file sets it. The pattern
    // runs from start to end of the output, so the three warnings have to appear in this order
    // with nothing between them.
    EXPECT_EXIT(
        {
            ::setenv("XDG_CONFIG_HOME", (f + "/user").c_str(), 1);
            ::setenv("XDG_CONFIG_DIRS", (f + "/big:" + f + "/fifo:" + f + "/first:" + f + "/second").c_str(), 1);
            for (const char *name : {"DUPLORA_WEBSITE_ADDRESS", "DUPLORA_SCORE_BASE_ADDRESS",
                                     "DUPLORA_SCORE_CHECK_SECRET"})
                ::unsetenv(name);
            const Settings &settings = appSettings();
            std::exit(settings.WebSiteAddress == "user.example"
                              && settings.scoreAddress == parseScoreBaseAddress("http://first.example/")
                              && settings.ScoreCheckSecret == "0123456789"
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0),
        "^duplora: " + f + "/big/duplora/duplora.conf is larger than 64 KiB; skipped\n"
        "duplora: " + f + "/fifo/duplora/duplora.conf is not a regular file; skipped\n"
        "duplora: " + f + "/first/duplora/duplora.conf line 2: it is not NAME=value; skipped\n$");
    // The macro waits for the child to end, so the files are no longer needed here.
    std::filesystem::remove_all(folder);
}
