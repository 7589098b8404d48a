/*
 * Splits a command line into words in one pass, with quotes switching the meaning of blanks.
 */
#include "CommandLineWords.h"

namespace {

bool separates(wchar_t c)
{
    return static_cast<unsigned>(c) <= 0x20u;
}

} // namespace

std::vector<std::wstring> commandLineWords(std::wstring_view line)
{
    std::vector<std::wstring> words;
    std::size_t at = 0;
    const auto quoteAt = [&](std::size_t i) { return i < line.size() && line[i] == L'"'; };
    while (at < line.size()) {
        while (at < line.size() && separates(line[at]))
            ++at;
        // Only pairs at the front of a word are skipped here; later quotes are dropped by the loop
        // below.
        while (quoteAt(at) && quoteAt(at + 1))
            at += 2;
        std::wstring word;
        bool quoted = false;
        // A quote may open in mid-word: a" b"c gives the single word "a bc".
        for (; at < line.size() && (quoted || !separates(line[at])); ++at) {
            if (line[at] == L'"')
                quoted = !quoted;
            else
                word += line[at];
        }
        // A word of nothing but skipped or empty quotes is no word.
        if (!word.empty())
            words.push_back(std::move(word));
    }
    return words;
}
