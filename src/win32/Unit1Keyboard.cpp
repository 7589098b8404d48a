// The main window's keyboard: the key preview, Tab round the window's places,
// the arrows, Home and End over the board, Space and Enter as clicks, and the
// mark that shows only while the keyboard is in use.
#include "Unit1.h"

#include "BoardNavigation.h"

#include <algorithm>
#include <utility>
#include <vector>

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
        std::vector<KeyTarget> order{KeyTarget::NewGame, KeyTarget::WebSite};
        if (IsWindowVisible(PanelLog))
            order.push_back(KeyTarget::Protocol);
        else if (keyboardCell_ != 0)
            order.push_back(KeyTarget::Board);
        auto at = std::find(order.begin(), order.end(), keyTarget_);
        const auto index = at == order.end() ? std::ptrdiff_t{0} : at - order.begin();
        const auto count = static_cast<std::ptrdiff_t>(order.size());
        const auto next = (shift & MK_SHIFT) ? (index + count - 1) % count : (index + 1) % count;
        moveKeyboard(order[static_cast<std::size_t>(next)]);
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
        if (key != stepKey || IsWindowVisible(PanelLog) || keyboardCell_ == 0)
            continue;
        setCues(true);
        invalidateKeyboardMark();
        // From outside the board the first such key brings the keyboard back to its cell.
        if (keyTarget_ == KeyTarget::Board)
            keyboardCell_ = steppedPosition(keyboardCell_, step, [this](int p) { return isOnBoard(p); });
        moveKeyboard(KeyTarget::Board);
        return;
    }
    if (key == VK_SPACE || key == VK_RETURN) {
        setCues(true);
        switch (keyTarget_) {
        case KeyTarget::NewGame: Label1Click(); break;
        case KeyTarget::WebSite: Label7Click(); break;
        case KeyTarget::Board:
            if (keyboardCell_ != 0 && !IsWindowVisible(PanelLog))
                Image42Click(cell(keyboardCell_).name);
            break;
        case KeyTarget::Protocol: break;
        }
    }
}

void TForm1::moveKeyboard(KeyTarget target)
{
    const auto invalidateTarget = [this](KeyTarget t) {
        if (t == KeyTarget::NewGame || t == KeyTarget::WebSite) {
            const RECT r = (t == KeyTarget::NewGame ? Label1 : Label7).rect();
            InvalidateRect(window_, &r, FALSE);
        } else if (t == KeyTarget::Board) {
            invalidateKeyboardMark();
        }
    };
    invalidateTarget(keyTarget_);
    keyTarget_ = target;
    invalidateTarget(keyTarget_);
    SetFocus(target == KeyTarget::Protocol ? Memo1 : window_);
    announceFocus();
}

void TForm1::setCues(bool on)
{
    if (cues_ == on)
        return;
    cues_ = on;
    if (keyTarget_ == KeyTarget::Board) {
        invalidateKeyboardMark();
    } else if (keyTarget_ != KeyTarget::Protocol) {
        const RECT r = (keyTarget_ == KeyTarget::NewGame ? Label1 : Label7).rect();
        InvalidateRect(window_, &r, FALSE);
    }
}

bool TForm1::isOnBoard(int position) const
{
    return cell(position).shown;
}

void TForm1::invalidateKeyboardMark()
{
    if (keyboardCell_ == 0)
        return;
    const RECT image = imageRect(keyboardCell_);
    InvalidateRect(window_, &image, FALSE);
}
