/*
 * Builds the spoken name of a card cell from its position and a table of face names.
 */
#include "CardNames.h"

#include <array>

namespace {

// Made from assets/card-names.txt when the build is configured.
constexpr std::array<std::string_view, 27> FaceNames = {
#include "CardNamesTable.inc"
};

} // namespace

std::string_view cardFaceName(int picture)
{
    if (picture < 1 || picture > static_cast<int>(FaceNames.size()))
        return {};
    // Picture 0 is not in the table, so picture 1 is entry 0.
    return FaceNames[static_cast<std::size_t>(picture - 1)];
}

std::string cardCellName(int position, int picture, bool removed)
{
    const std::string_view face = cardFaceName(picture);
    // Removal is tested first and so outranks whatever picture is passed.
    const std::string_view state = removed ? "entfernt" : face.empty() ? "verdeckt" : face;
    return "Karte " + std::to_string(position) + ", " + std::string(state);
}
