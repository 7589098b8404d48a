/*
 * Checks how a command line is split into words, with rules that differ from the usual C runtime
 * ones. Every character up to the blank separates, quotes only switch blanks on or off as
 * separators, and backslashes have no special meaning. Each row is compared word by word for
 * readable failures and then once as a whole.
 */
#include "CommandLineWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Makes wide words printable in failure messages. Characters beyond ASCII become '?', so two
// different words can look alike here.
std::string narrow(const std::wstring &wide)
{
    std::string text;
    for (const wchar_t c : wide)
        text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

} // namespace

TEST(CommandLineWords, splitLikeTheGameReadsItsCommandLine)
{
    using Words = std::vector<std::wstring>;
    // In 1"0 0"2 the quotes toggle twice and vanish, and the blank between them stays: the word is
    // 10 02. Literals such as L"\x01" L"100" are split because a hex escape would otherwise
    // swallow the digits after it.
    const struct {
        const char *what;
        std::wstring_view line;
        Words words;
    } cases[] = {
        {"no arguments", L"duplora.exe", {L"duplora.exe"}},
        {"the restart's two numbers", L"duplora.exe 312 75", {L"duplora.exe", L"312", L"75"}},
        {"a leading empty pair of quotes makes no word", L"duplora.exe \"\" 100 200",
         {L"duplora.exe", L"100", L"200"}},
        {"several empty pairs before a word are skipped", L"duplora.exe \"\"\"\"100 200",
         {L"duplora.exe", L"100", L"200"}},
        {"an empty pair at the end makes no word", L"duplora.exe 100 \"\"", {L"duplora.exe", L"100"}},
        {"tabs separate", L"duplora.exe\t100\t\t200", {L"duplora.exe", L"100", L"200"}},
        {"control characters separate", L"duplora.exe\x01" L"100\x1f" L"200\r\n",
         {L"duplora.exe", L"100", L"200"}},
        {"U+0021 does not", L"duplora.exe !100", {L"duplora.exe", L"!100"}},
        {"runs of blanks and leading blanks", L"   duplora.exe    -8   120  ", {L"duplora.exe", L"-8", L"120"}},
        {"quoted words lose their quotes", L"duplora.exe \"100\" \"200\"", {L"duplora.exe", L"100", L"200"}},
        {"a quoted path keeps its blanks", L"\"C:\\Program Files\\Duplora\\duplora.exe\" 1 2",
         {L"C:\\Program Files\\Duplora\\duplora.exe", L"1", L"2"}},
        {"quotes inside a word toggle", L"duplora.exe 1\"0 0\"2 x\"\"y", {L"duplora.exe", L"10 02", L"xy"}},
        {"a quote runs to the end when never closed", L"duplora.exe \"100 200", {L"duplora.exe", L"100 200"}},
        {"a tab inside quotes stays", L"duplora.exe \"a\tb\"", {L"duplora.exe", L"a\tb"}},
        {"backslashes are plain, also before a quote", L"duplora.exe C:\\x\\ \"a\\\"b c",
         {L"duplora.exe", L"C:\\x\\", L"a\\b", L"c"}},
        {"a quoted blank is a word", L"duplora.exe \" \" 5", {L"duplora.exe", L" ", L"5"}},
        {"characters beyond ASCII are kept", L"duplora.exe J\x00f6rg", {L"duplora.exe", L"J\x00f6rg"}},
        {"an empty line", L"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Words words = commandLineWords(c.line);
        // A wrong count does not end the test, so the loop below stops at the shorter list and
        // still shows which words differ.
        EXPECT_EQ(words.size(), c.words.size());
        for (std::size_t i = 0; i < std::min(words.size(), c.words.size()); ++i)
            EXPECT_EQ(narrow(words[i]), narrow(c.words[i])) << "word " << i;
        // Compares the wide words themselves, which catches differences that narrow turns into the
        // same '?'.
        EXPECT_TRUE(words == c.words);
    }
}
