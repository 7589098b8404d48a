#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace duplora::scores {

// The words and phrases a player's name must not hold, from the operator's
// blocklist file (--name-blocklist): one entry a line, UTF-8, blank lines and
// lines starting with # left out.
//
// Names and entries are compared folded: letters in lower case, umlauts and ß
// as ae, oe, ue and ss (so "Ärger", "aerger" and "ÄRGER" are one word), other
// accented letters as their base letter. An entry blocks a name
//   - when its words stand in the name as whole words, in a row ("Hans Wurst"
//     blocks "Der hans-wurst", not "Hanswursts"), or
//   - when it is the whole name once everything but letters and digits is
//     taken out ("A.r.s.c.h" for "arsch").
// Thread-safe: a post's check may run while the file is read anew (SIGHUP).
class NameBlocklist {
public:
    // The entries from the file's text.
    void replace(std::string_view utf8Text);
    // True when the name (Windows-1252, as shown) holds an entry.
    bool blocks(std::string_view cp1252Name) const;
    std::size_t size() const;

    // Folded words of a text (Windows-1252): what the comparisons see.
    static std::vector<std::string> foldedWords(std::string_view cp1252Text);

private:
    struct Entry {
        std::vector<std::string> words;
        std::string joined;  // the words without anything between them
    };

    mutable std::shared_mutex mutex_;
    std::vector<Entry> entries_;
};

// Reads a blocklist file's text. Throws std::runtime_error with a one-line
// reason (a file that cannot be read, is not UTF-8 text or is too large).
std::string readBlocklistFile(const std::string &path);

} // namespace duplora::scores
