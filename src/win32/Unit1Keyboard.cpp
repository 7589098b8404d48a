// The main window's keyboard: the key preview, and the keys BoardFocus decides
// on (Tab, the arrows, Home and End, Space and Enter) applied to the window; the
// mark that shows only while the keyboard is in use.
#include "Unit1.h"

#include <utility>

bool TForm1::previewKey(const MSG &message)
{
    unsigned shift = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        shift |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0)
        shift |= MK_CONTROL;
    if (GetKeyState(VK_MENU) < 0)
        shift |= MK_ALT;
    FormKeyDown(message.wParam, shift);
    // Tab goes round the window's places, the protocol's edit control included.
    if (message.wParam == VK_TAB && (shift & (MK_CONTROL | MK_ALT)) == 0) {
        setCues(true);
        applyFocus(focus_.tab((shift & MK_SHIFT) != 0), true);
        return true;
    }
    return false;
}

void TForm1::keyDown(WPARAM key)
{
    static constexpr std::pair<WPARAM, BoardStep> steps[] = {{VK_LEFT, BoardStep::Left}, {VK_RIGHT, BoardStep::Right},
                                                             {VK_UP, BoardStep::Up},     {VK_DOWN, BoardStep::Down},
                                                             {VK_HOME, BoardStep::First}, {VK_END, BoardStep::Last}};
    if (GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0)
        return;
    for (const auto &[stepKey, step] : steps) {
        if (key != stepKey)
            continue;
        const FocusChange change = focus_.step(step);
        if (change.handled) {
            setCues(true);
            applyFocus(change, true);
        }
        return;
    }
    if (key == VK_SPACE || key == VK_RETURN) {
        setCues(true);
        activate(focus_.activation());
    }
}

void TForm1::activate(const Activation &activation)
{
    switch (activation.kind) {
    case Activation::NewGame: Label1Click(); break;
    case Activation::WebSite: Label7Click(); break;
    case Activation::TurnCard: Image42Click(cell(activation.position).name); break;
    case Activation::Nothing: break;
    }
}

void TForm1::applyFocus(const FocusChange &change, bool byKey)
{
    invalidateMark(change.fromPlace, change.fromCell);
    invalidateMark(change.place, change.cell);
    // A cell's removal moves the mark without taking the focus from another window.
    if (byKey || change.placeChanged())
        SetFocus(change.place == FocusPlace::Protocol ? Memo1 : window_);
    if (byKey || change.placeChanged() || (change.place == FocusPlace::Board && change.cellChanged()))
        announceFocus();
}

void TForm1::setCues(bool on)
{
    if (cues_ == on)
        return;
    cues_ = on;
    invalidateMark(focus_.place(), focus_.cell());
}

void TForm1::invalidateMark(FocusPlace place, int position)
{
    RECT r{};
    switch (place) {
    case FocusPlace::NewGame: r = Label1.rect(); break;
    case FocusPlace::WebSite: r = Label7.rect(); break;
    case FocusPlace::Board:
        if (position == 0)
            return;
        r = imageRect(position);
        break;
    case FocusPlace::Protocol: return;
    }
    InvalidateRect(window_, &r, FALSE);
}
