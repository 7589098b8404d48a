/*
 * Checks the pure position arithmetic behind the arrow, Home and End keys on boards drawn as
 * strings of 54 characters. Each row names a board, a start, a step and the position expected from
 * steppedPosition, which learns about the board only through a callback. A second test does the
 * same for positionAfterRemoval, which picks the cell to go on to when one leaves. Positions run
 * from 1 to 54 in reading order, and 0 means that no cell is left.
 */
#include "BoardNavigation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Six rows of nine: 'o' a cell on the board, '.' a removed one.
const std::string Full = "ooooooooo"
                         "ooooooooo"
                         "ooooooooo"
                         "ooooooooo"
                         "ooooooooo"
                         "ooooooooo";
// Removed are 2, 13 and 31. Down from 4 therefore passes over 13 and lands on 22, and Up from 40
// passes over 31 to the same cell.
const std::string Holes = "o.ooooooo"
                          "ooo.ooooo"
                          "ooooooooo"
                          "ooo.ooooo"
                          "ooooooooo"
                          "ooooooooo";
// The fourth column (positions 4, 13, ...) holds only position 22; the fourth row is empty.
const std::string Sparse = "ooo.ooooo"
                           "ooo.ooooo"
                           "..ooo...."
                           "........."
                           "o...o...."
                           "ooo.o...o";
// Cells 14 and 54 only. They share neither row nor column, so a vertical step has to look beyond
// its own column.
const std::string Two = "........."
                        "....o...."
                        "........."
                        "........."
                        "........."
                        "........o";
const std::string One = "........."
                        "........."
                        "........."
                        "....o...."
                        "........."
                        ".........";
const std::string None(54, '.');
// find counts from 0 and gives 31, so the position is 32.
const int OnePosition = static_cast<int>(One.find('o')) + 1;

struct Case {
    const char *name;
    const std::string *board;
    // May be a removed cell: from 15 on Two, Right leads to 54.
    int from;
    BoardStep step;
    int expected;
};

// On Sparse, Down from 22 finds its column empty. Row four has no cell, and row five has 37 and 41
// in columns one and five; column five is nearer to column four, so 41 wins. Up from 22 meets 12
// and 14 at equal distance and takes the left one, 12.
const Case Cases[] = {
    {"rightMovesInReadingOrder", &Full, 1, BoardStep::Right, 2},
    {"rightAtARowEndGoesToTheNextRow", &Full, 9, BoardStep::Right, 10},
    {"rightFromTheLastCellGoesRound", &Full, 54, BoardStep::Right, 1},
    {"leftFromTheFirstCellGoesRound", &Full, 1, BoardStep::Left, 54},
    {"rightSkipsARemovedCell", &Holes, 1, BoardStep::Right, 3},
    {"leftSkipsARemovedCell", &Holes, 3, BoardStep::Left, 1},
    {"downKeepsTheColumn", &Full, 5, BoardStep::Down, 14},
    {"downFromTheBottomRowGoesToTheTop", &Full, 50, BoardStep::Down, 5},
    {"upFromTheTopRowGoesToTheBottom", &Full, 5, BoardStep::Up, 50},
    {"downSkipsRemovedCellsInTheColumn", &Holes, 4, BoardStep::Down, 22},
    {"upSkipsRemovedCellsInTheColumn", &Holes, 40, BoardStep::Up, 22},
    {"downInAnEmptyColumnTakesTheNearestCellOfTheNextRowWithOne", &Sparse, 22, BoardStep::Down, 41},
    {"upInAnEmptyColumnTakesTheNearestCellAboveTheLeftOneOnATie", &Sparse, 22, BoardStep::Up, 12},
    {"downSkipsAnEmptyRow", &Sparse, 21, BoardStep::Down, 48},
    {"homeIsTheFirstRemainingCell", &Sparse, 30, BoardStep::First, 1},
    {"endIsTheLastRemainingCell", &Sparse, 1, BoardStep::Last, 54},
    {"homeOnAnEmptyTopRow", &Two, 54, BoardStep::First, 14},
    {"theOnlyOtherCellIsReachedFromEverywhere", &Two, 14, BoardStep::Up, 54},
    {"theOnlyCellStaysPut", &One, 32, BoardStep::Right, 32},
    {"theOnlyCellStaysPutVertically", &One, 32, BoardStep::Down, 32},
    {"aRemovedStartLeadsToTheNextCell", &Two, 15, BoardStep::Right, 54},
    {"noCellLeft", &None, 7, BoardStep::Right, 0},
    {"noCellLeftForHome", &None, 7, BoardStep::First, 0},
    {"noCellLeftVertically", &None, 7, BoardStep::Down, 0},
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class BoardNavigation : public testing::TestWithParam<Case> {};

TEST_P(BoardNavigation, stepsToTheExpectedCell)
{
    const Case &c = GetParam();
    // Positions count from 1 and the string from 0. There is no range check, so the code under
    // test may ask only about 1 to 54; position 0 would index far outside the string.
    const auto present = [&c](int position) { return (*c.board)[static_cast<std::size_t>(position - 1)] == 'o'; };
    EXPECT_EQ(steppedPosition(c.from, c.step, present), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, BoardNavigation, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case> &testCase) { return std::string(testCase.param.name); });

// The removed cell still counts as present for the caller, as it does while the
// window hides it.
TEST(BoardNavigationRemoval, theKeyboardGoesOnToTheNextCellStillThere)
{
    // On One the callback still reports 32 as present, yet 0 is expected: the function has to rule
    // out the removed position itself. On Holes, 1 leads to 3 because 2 is already gone.
    const struct {
        const std::string *board;
        int removed;
        int expected;
    } cases[] = {{&Full, 7, 8}, {&Holes, 1, 3}, {&Full, 54, 1}, {&Two, 54, 14}, {&One, OnePosition, 0}};
    for (const auto &c : cases) {
        const auto present = [&c](int position) { return (*c.board)[static_cast<std::size_t>(position - 1)] == 'o'; };
        // These rows have no names, so the removed position is printed to tell them apart.
        EXPECT_EQ(positionAfterRemoval(c.removed, present), c.expected) << c.removed;
    }
}

} // namespace
