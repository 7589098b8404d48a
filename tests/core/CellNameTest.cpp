/*
 * Checks how cells are named in both directions: from an image's name to its board position, and
 * from a cell's state to the German text that describes it. Parsing and range are tested apart,
 * since positionFromImageName accepts numbers that clickedCell then has to turn down.
 */
#include "CardNames.h"
#include "CellName.h"

#include <gtest/gtest.h>

// The whole rest after "Image" must be a number: "Image4x" and "Image 4" fail, while a leading
// zero is accepted, so "Image054" gives 54.
TEST(CellName, positionIsTheNumberAfterTheFirstImage)
{
    const struct {
        const char *name;
        std::optional<int> position;
    } cases[] = {
        {"Image1", 1},
        {"Image42", 42},
        {"Image54", 54},
        {"Image054", 54},
        {"image42", std::nullopt},      // case-sensitive
        {"Image", std::nullopt},
        {"ImageImage5", std::nullopt},  // only the first "Image" is removed
        {"Img5", std::nullopt},
        {"Image4x", std::nullopt},
        {"Image 4", std::nullopt},
        {"Image99999999999", std::nullopt}, // does not fit 32 bits
        {"Panel42", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(positionFromImageName(c.name), c.position) << c.name;
}

// Only 1 to 54 count as cells. The neighbours 0 and 55 pin both ends of the range.
TEST(CellName, aClickReachesACellOnlyForPositionsOfTheBoard)
{
    const struct {
        const char *name;
        std::optional<int> cell;
    } cases[] = {
        {"Image1", 1}, {"Image54", 54}, {"Image0", std::nullopt}, {"Image55", std::nullopt},
        {"Image-3", std::nullopt}, {"Panel42", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clickedCell(c.name), c.cell) << c.name;
}

// Removal is judged first, then the picture: 0 and the unknown 28 both read as "verdeckt".
TEST(CardNames, cellNamesSayPositionAndWhatShows)
{
    const struct {
        int position;
        int picture;
        bool removed;
        const char *name;
    } cases[] = {
        {12, 0, false, "Karte 12, verdeckt"},
        {12, 23, false, "Karte 12, Schneemann"},
        {1, 1, false, "Karte 1, Apfel"},
        {54, 27, false, "Karte 54, Teddybär"}, // UTF-8, as the table has it
        {12, 23, true, "Karte 12, entfernt"},  // removed wins over the face
        {7, 28, false, "Karte 7, verdeckt"},   // no such face: nothing to name
    };
    for (const auto &c : cases)
        EXPECT_EQ(cardCellName(c.position, c.picture, c.removed), c.name) << c.position << " " << c.picture;
    // Numbers without a face give an empty name.
    EXPECT_EQ(cardFaceName(0), "");
    EXPECT_EQ(cardFaceName(-1), "");
}
