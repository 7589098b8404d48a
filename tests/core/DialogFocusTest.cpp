/*
 * Checks the keyboard order of a dialog with a name field and two links, and what Enter and Space
 * do at each stop. Each row opens the dialog, replays a run of Tab and Shift+Tab, and compares the
 * place reached and both actions. The order is Name, Send, Decline and round again.
 */
#include "DialogFocus.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// A run of Tab (true: Shift+Tab) from the opened dialog, where it ends, and
// what Enter and Space do there.
struct Case {
    const char *name;
    // For example {false, false, true} goes from Name to Send, to Decline and back to Send.
    std::vector<bool> tabs;
    DialogPlace place;
    DialogAction enter;
    DialogAction space;
};

// Enter in the name field sends, just as on the send link, but Space does nothing there. On a link
// both keys do the same.
const Case cases[] = {
    {"opens in the name field", {}, DialogPlace::Name, DialogAction::Send, DialogAction::None},
    {"Tab to the send link", {false}, DialogPlace::Send, DialogAction::Send, DialogAction::Send},
    {"Tab twice to the decline link", {false, false}, DialogPlace::Decline, DialogAction::Decline,
     DialogAction::Decline},
    {"Tab round to the name field", {false, false, false}, DialogPlace::Name, DialogAction::Send,
     DialogAction::None},
    {"Shift+Tab from the name field to the decline link", {true}, DialogPlace::Decline, DialogAction::Decline,
     DialogAction::Decline},
    {"Shift+Tab from the decline link back to the send link", {false, false, true}, DialogPlace::Send,
     DialogAction::Send, DialogAction::Send},
    {"Shift+Tab from the send link back to the name field", {false, true}, DialogPlace::Name, DialogAction::Send,
     DialogAction::None},
    {"Shift+Tab round", {true, true, true}, DialogPlace::Name, DialogAction::Send, DialogAction::None},
};

class DialogFocusCases : public testing::TestWithParam<Case> {};

TEST_P(DialogFocusCases, EndsWhereTheKeysTakeIt)
{
    const Case &c = GetParam();
    DialogFocus focus;
    focus.open();
    for (const bool backward : c.tabs) {
        const DialogPlace reached = focus.tab(backward);
        // tab returns the new place, which must match what place() says afterwards.
        EXPECT_EQ(reached, focus.place());
    }
    EXPECT_EQ(focus.place(), c.place);
    EXPECT_EQ(focus.enter(), c.enter);
    EXPECT_EQ(focus.space(), c.space);
}

// GoogleTest allows only letters, digits and underscores in these names, so blanks and '+' become
// '_'. Row names must still differ after that.
INSTANTIATE_TEST_SUITE_P(Keys, DialogFocusCases, testing::ValuesIn(cases), [](const testing::TestParamInfo<Case> &param) {
    std::string name;
    for (const char ch : std::string(param.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    // The cast in the loop matters because isalnum is undefined for negative char values.
    return name;
});

// Moves the focus away first, so only a reset in open() can bring it back to Name.
TEST(DialogFocus, OpeningAgainStartsInTheNameField)
{
    DialogFocus focus;
    focus.tab(false);
    focus.moveTo(DialogPlace::Decline);
    focus.open();
    EXPECT_EQ(focus.place(), DialogPlace::Name);
}

} // namespace
