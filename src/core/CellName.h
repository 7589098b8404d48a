#pragma once

#include <optional>
#include <string_view>

// The board position named by a cell image's object name: the first "Image"
// (case-sensitive) is removed and the rest is read as a decimal number, so
// "Image42" is position 42. Returns nothing for a name that does not read as a
// whole number; the range 1..54 is the caller's to check.
std::optional<int> positionFromImageName(std::string_view name);

// The board cell a clicked image stands for: its position when the name reads
// as one of 1..54, nothing otherwise (a click that reaches no cell).
std::optional<int> clickedCell(std::string_view imageName);
