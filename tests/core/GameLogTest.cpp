/*
 * Checks the log from text to disk: how a line is composed, how it is appended to a bounded file,
 * and where that file lies on Windows. gameLogLine and windowsGameLogPath are tested as plain
 * functions of their input. The file tests each work in a temporary folder of their own and read
 * the results back byte for byte.
 */
#include "Environment.h"
#include "GameLog.h"
#include "SettingsPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace std::chrono;

// 2026-12-17 15:36:05 UTC.
const system_clock::time_point When = sys_days{2026y / December / 17} + 15h + 36min + 5s + 750ms;

// Binary mode keeps "\r\n" as it was written. A file that does not exist reads as an empty string,
// so existence has to be checked separately.
std::string contents(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A folder of its own, removed after the test.
class GameLogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name is part of the path, so tests of this fixture running side by side do
        // not share a folder.
        folder_ = std::filesystem::temp_directory_path()
                  / ("duplora-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                     + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run left behind. The folder is not created here, since one of
        // the tests checks that appending does so.
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

} // namespace

TEST(GameLog, oneLineWithItsTimeAndNeverTheSecret)
{
    const struct {
        const char *what;
        std::string kind;
        std::string text;
        // Each is replaced wherever it occurs. With "Abc" and "Abcdefghij-z" the longer one has to
        // win; replacing "Abc" first would leave "defghij-z" readable. The empty entry must match
        // nothing.
        std::vector<std::string_view> secrets;
        std::string line;
    } cases[] = {
        {"a reason", "duplora.score", "the score could not be sent: connection refused", {},
         "2026-12-17T15:36:05Z duplora.score: the score could not be sent: connection refused\r\n"},
        {"no kind", "", "x", {}, "2026-12-17T15:36:05Z x\r\n"},
        {"the secret wherever it stands", "duplora", "a Geheim-123 b Geheim-123", {"Geheim-123"},
         "2026-12-17T15:36:05Z duplora: a [secret] b [secret]\r\n"},
        {"a secret inside another, and an empty one", "k", "xAbcdefghij-zy", {"", "Abc", "Abcdefghij-z"},
         "2026-12-17T15:36:05Z k: x[secret]y\r\n"},
        {"line breaks and control characters", "k", "a\r\nb\tc\x1b", {}, "2026-12-17T15:36:05Z k: a??b?c?\r\n"},
        {"a long text cut, not inside a character", "k", std::string(999, 'a') + "\xc3\xa4" + "bbb", {},
         "2026-12-17T15:36:05Z k: " + std::string(999, 'a') + "...\r\n"},
    };
    // When carries 750 ms, yet the lines say 05: fractions are dropped, not rounded. Control
    // characters turn into "?", so one entry stays one line. In the long text a cut after 1000
    // bytes would split the two-byte character, so all of it goes and 999 letters remain.
    for (const auto &c : cases)
        EXPECT_EQ(gameLogLine(When, c.kind, c.text, c.secrets), c.line) << c.what;
}

TEST_F(GameLogFile, madeWithItsFolderAndAppendedTo)
{
    // Neither folder_ nor Duplora exists yet, so both levels have to be created by the first
    // append.
    const auto file = folder_ / "Duplora" / "duplora.log";
    appendToGameLog(file, "one\r\n");
    appendToGameLog(file, "two\r\n");
    EXPECT_EQ(contents(file), "one\r\ntwo\r\n");
}

// The log stays within its bound: the line that would cross it starts a new
// file, the old one kept once as duplora.log.1.
TEST_F(GameLogFile, movedAsideAtItsBound)
{
    const auto file = folder_ / "duplora.log";
    auto older = file;
    older += ".1";
    const std::string line(10, 'x');
    // Ten lines of ten bytes fill the file to exactly 100, which is still within the bound, so
    // nothing is moved yet.
    for (int i = 0; i < 10; ++i)
        appendToGameLog(file, line, 100);
    EXPECT_EQ(contents(file), std::string(100, 'x'));
    EXPECT_FALSE(std::filesystem::exists(older));
    // 100 and 3 bytes would cross the bound, so the full file is moved aside and "new" starts the
    // next one.
    appendToGameLog(file, "new", 100);
    EXPECT_EQ(contents(file), "new");
    EXPECT_EQ(contents(older), std::string(100, 'x'));
    // Nine more lines bring the file to 93 bytes. The tenth would make 103, so the file moves
    // aside again and replaces the older one; the first hundred bytes are gone.
    for (int i = 0; i < 10; ++i)
        appendToGameLog(file, line, 100);
    EXPECT_EQ(contents(older), "new" + std::string(90, 'x'));
    EXPECT_EQ(contents(file), line);
}

TEST_F(GameLogFile, aLogThatCannotBeWrittenIsLeftAlone)
{
    // Its folder's place taken by a file: nothing is written, nothing thrown.
    std::filesystem::create_directories(folder_);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // append is tried.
    std::ofstream(folder_ / "Duplora") << "a file";
    // A failed write must stay silent for the caller, and the file standing in the way must keep
    // its content.
    EXPECT_NO_THROW(appendToGameLog(folder_ / "Duplora" / "duplora.log", "x\r\n"));
    EXPECT_EQ(contents(folder_ / "Duplora"), "a file");
}

// A trailing backslash is not doubled, and a network path counts as absolute. A relative or empty
// value gives an empty path, so no log ends up below the current folder.
TEST(GameLog, windowsPathUnderLocalAppData)
{
    const struct {
        const char *localAppData;
        std::string path;
    } cases[] = {
        {"C:\\Users\\anna\\AppData\\Local", "C:\\Users\\anna\\AppData\\Local\\Duplora\\duplora.log"},
        {"C:\\Users\\anna\\AppData\\Local\\", "C:\\Users\\anna\\AppData\\Local\\Duplora\\duplora.log"},
        {"\\\\server\\home\\anna", "\\\\server\\home\\anna\\Duplora\\duplora.log"},
        {"relative", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(windowsGameLogPath(environmentOf({{"LOCALAPPDATA", c.localAppData}})), c.path) << c.localAppData;
    // The variable is not set at all here, which has to give the same result as an empty one.
    EXPECT_EQ(windowsGameLogPath(environmentOf({})), "");
}
