/*
 * Drives the keyboard focus of the board through lists of inputs and checks where it ends up. Each
 * table row is replayed on a new BoardFocus over a simulated board of 54 cells; the keys, clicks
 * and removals go in one by one, and the last answer is kept. The end state is then compared with
 * the row: place, cell, what activation would do, and what the last input reported as changed.
 * Rows that need nearly the whole board removed are built by functions, and two separate tests
 * cover reachesCell and the handled flag.
 */
#include "BoardFocus.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One input to the keyboard's state machine. Remove takes the cell off the
// board and then tells the focus, as the rules and the view do.
enum class Op { Step, Tab, BackTab, Show, Hide, Remove, Click };
// Only the fields that the op uses are read; the others keep their defaults, so Tab and Show can
// be written with the op alone.
struct Input {
    Op op;
    BoardStep step = BoardStep::Right;
    int position = 0; // Remove; Click: a FocusPlace taken by the view's own focus
};

Input step(BoardStep s) { return {Op::Step, s}; }
Input remove(int position) { return {Op::Remove, BoardStep::Right, position}; }
Input clickInto(FocusPlace place) { return {Op::Click, BoardStep::Right, static_cast<int>(place)}; }
const Input Tab{Op::Tab}, BackTab{Op::BackTab}, Show{Op::Show}, Hide{Op::Hide};

// Positions start at 1, so removeAllBut(0) spares nothing and empties the board. The cells go in
// ascending order, which makes the keyboard move on from cell to cell when its own cell leaves.
std::vector<Input> removeAllBut(int kept)
{
    std::vector<Input> inputs;
    for (int p = 1; p <= 54; ++p)
        if (p != kept)
            inputs.push_back(remove(p));
    return inputs;
}

// The expected activation is empty ({}) while the keyboard is in the protocol: there is nothing to
// activate there.
struct Case {
    const char *name;
    std::vector<Input> inputs;
    FocusPlace place;
    // 0 once no cell is left. While the keyboard is on a link this still holds the board cell that
    // an arrow key would return to.
    int cell;
    Activation activation;
    // What the last input told the view.
    bool placeChanged;
    // Covers the last input alone, not the whole run. In {Show, remove(1), Hide} the cell goes
    // from 1 to 2 at the removal, so the Hide at the end reports a changed place but an unchanged
    // cell.
    bool cellChanged;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of its bytes.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

struct BoardFocusTest : testing::TestWithParam<Case> {};

// Rows are nine cells wide: Right then Down goes 1, 2, 11. Tab runs Board, NewGame, WebSite and
// back to Board. While the protocol is shown it takes the board's place in that round, so Show and
// three Tabs end in the protocol again.
const Case Cases[] = {
    {"startsOnTheFirstCell", {}, FocusPlace::Board, 1, {Activation::TurnCard, 1}, false, false},
    {"arrowsStepOverTheBoard", {step(BoardStep::Right), step(BoardStep::Down)}, FocusPlace::Board, 11,
     {Activation::TurnCard, 11}, false, true},
    {"endAndHomeSkipRemovedCells", {remove(54), remove(1), step(BoardStep::Last), step(BoardStep::First)},
     FocusPlace::Board, 2, {Activation::TurnCard, 2}, false, true},
    {"tabGoesRoundNewGameWebSiteBoard", {Tab, Tab, Tab}, FocusPlace::Board, 1, {Activation::TurnCard, 1}, true,
     false},
    {"tabFromTheBoardGoesToNewGame", {Tab}, FocusPlace::NewGame, 1, {Activation::NewGame}, true, false},
    {"backTabFromTheBoardGoesToTheWebSite", {BackTab}, FocusPlace::WebSite, 1, {Activation::WebSite}, true, false},
    {"anArrowFromALinkComesBackToTheSameCell", {step(BoardStep::Right), Tab, step(BoardStep::Right)},
     FocusPlace::Board, 2, {Activation::TurnCard, 2}, true, false},
    {"showingTheProtocolTakesTheKeyboardFromTheBoard", {Show}, FocusPlace::Protocol, 1, {}, true, false},
    {"noStepWhileTheProtocolCoversTheBoard", {Show, step(BoardStep::Right), step(BoardStep::Last)},
     FocusPlace::Protocol, 1, {}, false, false},
    {"tabWhileTheProtocolIsShownSkipsTheBoard", {Show, Tab, Tab, Tab}, FocusPlace::Protocol, 1, {}, true, false},
    {"hidingTheProtocolBringsTheKeyboardBack", {step(BoardStep::Down), Show, Hide}, FocusPlace::Board, 10,
     {Activation::TurnCard, 10}, true, false},
    {"theProtocolOverALinkLeavesTheLink", {Tab, Show, Hide}, FocusPlace::NewGame, 1, {Activation::NewGame}, false,
     false},
    {"aLinkDoesNotTurnACardUnderTheProtocol", {Show, BackTab}, FocusPlace::WebSite, 1, {Activation::WebSite}, true,
     false},
    {"aClickIntoTheProtocolMovesTheKeyboard", {Show, Tab, clickInto(FocusPlace::Protocol), Hide},
     FocusPlace::Board, 1, {Activation::TurnCard, 1}, true, false},
    {"removingTheKeyboardsCellGoesOnInReadingOrder", {step(BoardStep::Last), remove(54)}, FocusPlace::Board, 1,
     {Activation::TurnCard, 1}, false, true},
    {"removingAnotherCellLeavesTheKeyboard", {remove(2)}, FocusPlace::Board, 1, {Activation::TurnCard, 1}, false,
     false},
    {"theCellMovesOnWhileTheKeyboardIsOnALink", {Tab, remove(1)}, FocusPlace::NewGame, 2, {Activation::NewGame},
     false, true},
    {"theCellMovesOnUnderTheProtocol", {Show, remove(1), Hide}, FocusPlace::Board, 2, {Activation::TurnCard, 2},
     true, false},
};

// The last cell leaves: "Neues Spiel" has the keyboard, the board leaves the round.
Case lastCellRemoved()
{
    auto inputs = removeAllBut(30);
    // Only 30 is left, so the keyboard is on it for certain, and the next removal takes the
    // keyboard's own cell. That is why both the place and the cell change in the last step.
    inputs.push_back(step(BoardStep::First));
    inputs.push_back(remove(30));
    return {"theLastCellLeavesForNewGame", inputs, FocusPlace::NewGame, 0, {Activation::NewGame}, true, true};
}

Case noBoardInTheTabRound()
{
    // The emptied board has already sent the keyboard to NewGame. The two Tabs then go to WebSite
    // and straight back to NewGame, and the arrow finds no cell to return to, so the last input
    // changes nothing.
    auto inputs = removeAllBut(0);
    inputs.insert(inputs.end(), {Tab, Tab, step(BoardStep::Right)});
    return {"noBoardInTheRoundWhenNoCellIsLeft", inputs, FocusPlace::NewGame, 0, {Activation::NewGame}, false, false};
}

Case protocolHiddenWithNoCellLeft()
{
    // Show leaves the keyboard on NewGame, and BackTab takes it from there into the protocol. Hide
    // would normally return it to the board, but with no cell left it goes to NewGame.
    auto inputs = removeAllBut(0);
    inputs.insert(inputs.end(), {Show, BackTab, Hide});
    return {"theProtocolHiddenWithNoCellLeftGoesToNewGame", inputs, FocusPlace::NewGame, 0, {Activation::NewGame},
            true, false};
}

TEST_P(BoardFocusTest, endsWhereTheKeysAndTheBoardLeadIt)
{
    const Case &c = GetParam();
    // 55 entries let positions 1 to 54 index directly; entry 0 is not used.
    std::array<bool, 55> removed{};
    // Captured by reference, so the focus sees each removal made later in the loop.
    BoardFocus focus([&removed](int p) { return !removed[static_cast<std::size_t>(p)]; });
    // Gives last a value for the row without inputs. The focus starts on the board, so this move
    // reports no change, as that row expects.
    FocusChange last = focus.moveTo(FocusPlace::Board);
    for (const Input &input : c.inputs) {
        switch (input.op) {
        case Op::Step: last = focus.step(input.step); break;
        case Op::Tab: last = focus.tab(false); break;
        case Op::BackTab: last = focus.tab(true); break;
        case Op::Show: last = focus.protocolShownChanged(true); break;
        case Op::Hide: last = focus.protocolShownChanged(false); break;
        case Op::Click: last = focus.moveTo(static_cast<FocusPlace>(input.position)); break;
        case Op::Remove:
            removed[static_cast<std::size_t>(input.position)] = true;
            last = focus.cellRemoved(input.position);
            break;
        }
    }
    EXPECT_EQ(focus.place(), c.place);
    EXPECT_EQ(focus.cell(), c.cell);
    EXPECT_EQ(focus.activation(), c.activation);
    EXPECT_EQ(last.placeChanged(), c.placeChanged);
    EXPECT_EQ(last.cellChanged(), c.cellChanged);
    // The returned change must carry the same place and cell as the focus itself, so a view may
    // rely on either.
    EXPECT_EQ(last.place, focus.place());
    EXPECT_EQ(last.cell, focus.cell());
}

// Joins the fixed rows with the three whose input lists have to be computed.
std::vector<Case> allCases()
{
    std::vector<Case> cases(std::begin(Cases), std::end(Cases));
    cases.push_back(lastCellRemoved());
    cases.push_back(noBoardInTheTabRound());
    cases.push_back(protocolHiddenWithNoCellLeft());
    return cases;
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Keyboard, BoardFocusTest, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case> &testCase) { return std::string(testCase.param.name); });

// Two things block a cell here: being removed, like 7, and the protocol lying over the board,
// which blocks 8 only until it is hidden again.
TEST(BoardFocus, aCellReachesTheRulesOnlyOnTheBoardAndUncovered)
{
    std::array<bool, 55> removed{};
    removed[7] = true;
    BoardFocus focus([&removed](int p) { return !removed[static_cast<std::size_t>(p)]; });
    EXPECT_TRUE(focus.reachesCell(8));
    EXPECT_FALSE(focus.reachesCell(7));
    focus.protocolShownChanged(true);
    EXPECT_FALSE(focus.reachesCell(8));
    focus.protocolShownChanged(false);
    EXPECT_TRUE(focus.reachesCell(8));
}

// All cells are present, so the protocol alone decides. An arrow key pressed while it is shown
// comes back with handled false, telling the caller that the focus did not use the key.
TEST(BoardFocus, aStepWithNowhereToGoIsNotTheKeyboards)
{
    BoardFocus focus([](int) { return true; });
    focus.protocolShownChanged(true);
    EXPECT_FALSE(focus.step(BoardStep::Right).handled);
    focus.protocolShownChanged(false);
    EXPECT_TRUE(focus.step(BoardStep::Right).handled);
}

} // namespace
