#pragma once

#include <string>
#include <string_view>
#include <vector>

// The words of a Windows command line as the game reads them (the Linux game
// gets its words from the shell). Any run of characters up to U+0020 (blanks,
// tabs, other control characters) separates two words. A double quote starts a
// stretch that ends at the next double quote (or at the end of the line): the
// quotes go, and what stands between them, blanks included, stays part of the
// word. Backslashes are plain characters. Empty pairs of quotes in front of a
// word are skipped and make no word of their own.
//
// The first word is the program as it was typed; the caller puts the
// program's full path in its place.
std::vector<std::wstring> commandLineWords(std::wstring_view line);
