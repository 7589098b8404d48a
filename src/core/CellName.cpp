/*
 * Reads a board position out of an image's object name, with the range check kept apart from the
 * parsing.
 */
#include "CellName.h"

#include <charconv>
#include <string>

std::optional<int> clickedCell(std::string_view imageName)
{
    const auto position = positionFromImageName(imageName);
    if (!position || *position < 1 || *position > 54)
        return std::nullopt;
    return position;
}

std::optional<int> positionFromImageName(std::string_view name)
{
    std::string rest(name);
    if (const auto at = rest.find("Image"); at != std::string::npos)
        rest.erase(at, 5);

    int value = 0;
    const char *first = rest.data();
    const char *last = first + rest.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // Parsing stops at the first non-digit, so end must reach last: "Image42a" is refused, as is a
    // number too large for int.
    if (error != std::errc{} || end != last || first == last)
        return std::nullopt;
    return value;
}
