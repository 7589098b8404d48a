/*
 * Folds names and blocklist entries to plain lower-case words and compares them in that form.
 * replace parses the operator's text into entries, each kept both as words and as one joined
 * string, and swaps them in under the exclusive lock; blocks folds the name the same way and tests
 * it against both forms under the shared lock. readBlocklistFile only fetches the text, which the
 * caller then gives to replace.
 */
#include "NameBlocklist.h"

#include "Cp1252.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace duplora::scores {

namespace {

constexpr std::size_t MaxFileBytes = 1 << 20;

// One Windows-1252 byte folded: "" for a byte between words, else its
// lower-case letters without accents (umlauts and ß spelt out).
std::string_view folded(unsigned char byte)
{
    // Built once, at the first call; C++ makes other threads wait until it is done. The table
    // holds views, so the strings behind them are static too and outlive the lambda. Bytes not set
    // below stay empty and part words.
    static const auto table = [] {
        std::array<std::string_view, 256> fold{};
        static const std::string letters[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        static std::string ascii[26];
        for (int i = 0; i < 26; ++i) {
            ascii[i] = std::string(1, static_cast<char>('a' + i));
            fold['a' + i] = ascii[i];
            fold['A' + i] = ascii[i];
        }
        for (int i = 0; i < 10; ++i)
            fold['0' + i] = letters[i];
        const auto set = [&](std::initializer_list<unsigned char> bytes, std::string_view as) {
            for (const auto b : bytes)
                fold[b] = as;
        };
        set({0xC4, 0xE4}, "ae");
        set({0xD6, 0xF6}, "oe");
        set({0xDC, 0xFC}, "ue");
        set({0xDF}, "ss");
        set({0xC6, 0xE6}, "ae");
        set({0x8C, 0x9C}, "oe");
        set({0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xE0, 0xE1, 0xE2, 0xE3, 0xE5}, "a");
        set({0xC7, 0xE7}, "c");
        set({0xC8, 0xC9, 0xCA, 0xCB, 0xE8, 0xE9, 0xEA, 0xEB}, "e");
        set({0xCC, 0xCD, 0xCE, 0xCF, 0xEC, 0xED, 0xEE, 0xEF}, "i");
        set({0xD1, 0xF1}, "n");
        set({0xD2, 0xD3, 0xD4, 0xD5, 0xD8, 0xF2, 0xF3, 0xF4, 0xF5, 0xF8}, "o");
        set({0xD9, 0xDA, 0xDB, 0xF9, 0xFA, 0xFB}, "u");
        set({0xDD, 0xFD, 0xFF, 0x9F}, "y");
        set({0x8A, 0x9A}, "s");
        set({0x8E, 0x9E}, "z");
        set({0xD0, 0xF0}, "d");
        set({0xDE, 0xFE}, "th");
        return fold;
    }();
    return table[byte];
}

} // namespace

std::vector<std::string> NameBlocklist::foldedWords(std::string_view cp1252Text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : cp1252Text) {
        const auto letters = folded(static_cast<unsigned char>(c));
        if (letters.empty()) {
            if (!word.empty())
                words.push_back(std::move(word));
            // A string that was moved from has no specified content, so it is emptied before the
            // next word.
            word.clear();
        } else {
            word += letters;
        }
    }
    // The last word may have no sign after it to end it.
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

void NameBlocklist::replace(std::string_view utf8Text)
{
    // Filled before the lock is taken, so checks wait only for the move and see either the old
    // list or the new one, never a mixture.
    std::vector<Entry> entries;
    std::istringstream lines{std::string(utf8Text)};
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blanks before the # are allowed; a # further along is just a sign between words.
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // Letters Windows-1252 cannot hold stand between words, like any other sign.
        std::string bytes;
        if (const auto converted = utf8ToCp1252(line))
            bytes = *converted;
        else
            for (const char c : line)
                bytes += static_cast<unsigned char>(c) < 0x80 ? c : ' ';
        Entry entry;
        entry.words = foldedWords(bytes);
        // A line such as "---" folds to no words. Kept, it would block every name that has a word,
        // because std::search finds an empty sequence at once.
        if (entry.words.empty())
            continue;
        for (const auto &word : entry.words)
            entry.joined += word;
        entries.push_back(std::move(entry));
    }
    std::unique_lock lock(mutex_);
    entries_ = std::move(entries);
}

bool NameBlocklist::blocks(std::string_view cp1252Name) const
{
    std::shared_lock lock(mutex_);
    if (entries_.empty())
        return false;
    const auto words = foldedWords(cp1252Name);
    std::string joined;
    for (const auto &word : words)
        joined += word;
    for (const Entry &entry : entries_) {
        // Entry "Hans Wurst" is joined as "hanswurst" and so blocks "H.a.n.s Wurst", but not
        // "HansWurst1", whose joined form has a 1 more.
        if (entry.joined == joined)
            return true;
        // Compares whole words, not letters: the entry's words must follow one another in the
        // name, in the same order.
        if (std::search(words.begin(), words.end(), entry.words.begin(), entry.words.end()) != words.end())
            return true;
    }
    return false;
}

std::size_t NameBlocklist::size() const
{
    std::shared_lock lock(mutex_);
    return entries_.size();
}

std::string readBlocklistFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open the file: " + std::string(std::strerror(errno)));
    std::string text;
    char buffer[4096];
    // The last read usually fails for want of a full buffer but still leaves its bytes, which
    // gcount reports: 10000 bytes come as 4096, 4096 and 1808.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        // Checked as it grows, so a huge file is given up at most one buffer past the limit;
        // exactly 1 MiB still passes.
        if (text.size() > MaxFileBytes)
            throw std::runtime_error("the file is larger than 1 MiB");
    }
    // The end of the file sets only eofbit and failbit; badbit means that reading itself went
    // wrong.
    if (file.bad())
        throw std::runtime_error("cannot read the file");
    return text;
}

} // namespace duplora::scores
