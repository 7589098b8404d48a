/*
 * Checks how a second copy of the game is started: its command line, its environment block and a
 * real start. The first two are built in memory and parsed back into lists for comparison. The
 * real start spans two processes: the parent test starts this program with a filter for the
 * disabled child test, which writes a report and then a marker file. The parent polls for the
 * marker before it reads the report, whose path it put into its own environment beforehand.
 */
#include "GameProcess.h"
#include "WideText.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Splits with the system's own parser, so the quoting is judged by the rules Windows applies.
std::vector<std::wstring> argumentsReadBack(const std::wstring &commandLine)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> read(arguments, arguments + count);
    // The pointers and the strings share one allocation, so one call frees both, after the strings
    // have been copied.
    LocalFree(arguments);
    return read;
}

std::vector<std::wstring> entriesOf(const std::vector<wchar_t> &block)
{
    std::vector<std::wstring> entries;
    // Steps over each entry and its NUL until an empty entry: "A=1" advances by 4.
    for (const wchar_t *entry = block.data(); *entry; entry += std::wcslen(entry) + 1)
        entries.emplace_back(entry);
    return entries;
}

} // namespace

TEST(GameProcessTest, everyArgumentIsReadBackAsItWasGiven)
{
    // Awkward cases for quoting: an empty argument vanishes unless quoted, a final backslash must
    // not escape the closing quote, and two backslashes before a quote have to be written as five.
    const std::vector<std::wstring> arguments{
        L"312", L"-8", L"", L"two words", L"say \"hi\"", L"ends in backslash\\", L"C:\\a b\\", L"a\\\\\"b", L"tab\there",
        L"Jörg"};
    const std::wstring program = L"C:\\Program Files\\Duplora\\duplora.exe";
    const auto read = argumentsReadBack(windowsCommandLine(program, arguments));
    // Stops here on a mismatch, as the loop below indexes up to arguments.size().
    ASSERT_EQ(read.size(), arguments.size() + 1);
    EXPECT_EQ(read[0], program);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(read[i + 1], arguments[i]) << i;
}

TEST(GameProcessTest, theEnvironmentBlockReplacesTheSecretWhateverItsCase)
{
    // The first entry's name itself starts with an equals sign, and the last one merely begins
    // with the secret's name; both must survive.
    const std::vector<std::wstring> environment{L"=C:=C:\\games", L"PATH=C:\\Windows",
                                                L"duplora_score_check_secret=old", L"DUPLORA_SCORE_CHECK_SECRET_X=keep"};
    const std::wstring_view name = L"DUPLORA_SCORE_CHECK_SECRET";

    EXPECT_EQ(entriesOf(environmentBlock(environment, name, L"Geheim§123")),
              (std::vector<std::wstring>{L"=C:=C:\\games", L"PATH=C:\\Windows", L"DUPLORA_SCORE_CHECK_SECRET_X=keep",
                                         L"DUPLORA_SCORE_CHECK_SECRET=Geheim§123"}));
    EXPECT_EQ(entriesOf(environmentBlock(environment, name, std::nullopt)),
              (std::vector<std::wstring>{L"=C:=C:\\games", L"PATH=C:\\Windows", L"DUPLORA_SCORE_CHECK_SECRET_X=keep"}));

    // An empty environment is still a block that ends with two NULs.
    const auto empty = environmentBlock({}, name, std::nullopt);
    EXPECT_EQ(empty, (std::vector<wchar_t>{L'\0', L'\0'}));
}

// The copy is this test program, started again to run the child half below,
// which writes what it was given into a file that the parent waits for.
TEST(GameProcessTest, theCopyGetsItsArgumentsAndTheSecretThroughItsOwnEnvironment)
{
    const auto folder = std::filesystem::temp_directory_path() / ("duplora-copy-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const auto report = folder / "report.txt";
    SetEnvironmentVariableW(L"DUPLORA_TEST_COPY_REPORT", report.wstring().c_str());
    // Not in this process's environment: the copy gets it from the block alone.
    ASSERT_EQ(GetEnvironmentVariableW(L"DUPLORA_SCORE_CHECK_SECRET", nullptr, 0), 0u);

    // The child's name starts with DISABLED_, hence the second option. The two numbers must stay
    // last, because the child counts from the end.
    ASSERT_TRUE(startGameCopy({L"--gtest_filter=GameProcessChild.*", L"--gtest_also_run_disabled_tests", L"-12",
                               L"345"},
                              "Geheim§123"));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The report exists as soon as it is opened, so waiting for it could read it half written.
    const auto done = folder / "report.done";
    while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(done)) << "the copy did not report";
    std::string secret, first, second;
    {
        std::ifstream in(report);
        std::getline(in, secret);
        std::getline(in, first);
        std::getline(in, second);
    }
    EXPECT_EQ(secret, "Geheim§123");
    EXPECT_EQ(first, "-12");
    EXPECT_EQ(second, "345");
    std::filesystem::remove_all(folder);
}

// Disabled because it fails without the report path that the parent sets.
TEST(GameProcessChild, DISABLED_reportsWhatItWasGiven)
{
    wchar_t reportPath[MAX_PATH]{};
    ASSERT_NE(GetEnvironmentVariableW(L"DUPLORA_TEST_COPY_REPORT", reportPath, MAX_PATH), 0u);
    wchar_t secret[64]{};
    GetEnvironmentVariableW(L"DUPLORA_SCORE_CHECK_SECRET", secret, 64);
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // Guards the index count - 2 below.
    ASSERT_GE(count, 2);
    {
        std::ofstream out{std::filesystem::path(reportPath)};
        out << utf8FromWide(secret) << '\n' << utf8FromWide(arguments[count - 2]) << '\n'
            << utf8FromWide(arguments[count - 1]) << '\n';
    }
    LocalFree(arguments);
    // Creates an empty report.done, after the block above has closed the report.
    std::ofstream{std::filesystem::path(reportPath).replace_extension(".done")};
}
