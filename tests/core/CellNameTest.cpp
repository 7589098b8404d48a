#include "CellName.h"

#include <gtest/gtest.h>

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
