// The main window as screen readers read it: the cards, the header's labels
// and links, and the protocol, as children of the window's client area.
#include "Unit1.h"

#include "CardNames.h"

#include <oleacc.h>

// The last enumerator doubles as the count, because child numbers start at 1 and run without gaps:
// 54 cells plus 5 further children give 59. A child added after ProtocolChild would not be
// counted.
int TForm1::accessibleCount() const
{
    return ProtocolChild;
}

// Expects a child from 1 to accessibleCount(). Rectangles are in client pixels, the same space
// accessibleChildAt tests against.
AccessibleItem TForm1::accessibleItem(int child) const
{
    const bool protocolShown = IsWindowVisible(PanelLog) != FALSE;
    const bool hasKeyboard = GetFocus() == window_;
    if (child >= 1 && child <= GameRules::CellCount) {
        const bool onBoard = rules_->isOnBoard(child);
        AccessibleItem item{widen(cardCellName(child, rules_->faceShown(child), !onBoard)), ROLE_SYSTEM_PUSHBUTTON, 0,
                            imageRect(child), {}};
        // A removed card keeps its child number, so the numbers of the other children never shift
        // during a game.
        if (!onBoard)
            item.state = STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_UNAVAILABLE;
        else if (protocolShown)
            item.state = STATE_SYSTEM_INVISIBLE; // under the protocol
        else
            item.state = STATE_SYSTEM_FOCUSABLE;
        if (onBoard && hasKeyboard && focus_.isOn(child))
            item.state |= STATE_SYSTEM_FOCUSED;
        return item;
    }
    if (child == ProtocolChild) {
        RECT memo;
        GetWindowRect(Memo1, &memo);
        // GetWindowRect answers in screen coordinates. The RECT is passed as two points, its top
        // left and bottom right corners, hence the count of 2.
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT *>(&memo), 2);
        // One character more than the length, for the terminating null that GetWindowTextW writes.
        // Its return value leaves the null out, so the resize trims it: 10 characters need a
        // buffer of 11 and end as 10, and an empty control ends as an empty string.
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(Memo1)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(Memo1, text.data(), static_cast<int>(text.size()))));
        long state = STATE_SYSTEM_READONLY | (protocolShown ? STATE_SYSTEM_FOCUSABLE : STATE_SYSTEM_INVISIBLE);
        if (GetFocus() == Memo1)
            state |= STATE_SYSTEM_FOCUSED;
        return {widen(layout::main::ProtocolName), ROLE_SYSTEM_TEXT, state, memo, text};
    }
    const Label &label = child == NewGameChild    ? Label1
                         : child == TimeChild     ? Label4
                         : child == AttemptsChild ? Label3
                                                  : Label7;
    const bool link = child == NewGameChild || child == WebSiteChild;
    AccessibleItem item{label.text, link ? ROLE_SYSTEM_LINK : ROLE_SYSTEM_STATICTEXT,
                        link ? STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_LINKED : STATE_SYSTEM_READONLY, label.rect(), {}};
    if (child == WebSiteChild)
        item.value = L"http://" + webSiteAddress_;
    // For the time and attempts labels this also yields WebSite; the test of link below keeps them
    // from being reported as focused.
    const FocusPlace place = child == NewGameChild ? FocusPlace::NewGame : FocusPlace::WebSite;
    if (link && hasKeyboard && focus_.place() == place)
        item.state |= STATE_SYSTEM_FOCUSED;
    return item;
}

// Returns -1 when the keyboard is in neither this window nor the protocol's edit control, and 0
// for the window itself.
int TForm1::accessibleFocus() const
{
    const HWND focus = GetFocus();
    if (focus == Memo1)
        return ProtocolChild;
    if (focus != window_)
        return -1;
    switch (focus_.place()) {
    case FocusPlace::NewGame: return NewGameChild;
    case FocusPlace::WebSite: return WebSiteChild;
    // A cell's position is also its child number, so no conversion is needed.
    case FocusPlace::Board: return focus_.cell();
    case FocusPlace::Protocol: return ProtocolChild;
    }
    return 0;
}

int TForm1::accessibleChildAt(POINT client) const
{
    // The mouse's own hit test goes first; the two plain labels are tested separately, since a Hit
    // has no kind for them.
    const Hit hit = hitTest(client);
    switch (hit.kind) {
    case Hit::NewGame: return NewGameChild;
    case Hit::WebSite: return WebSiteChild;
    case Hit::Cell: return hit.position;
    case Hit::Nothing: break;
    }
    if (contains(Label4.rect(), client))
        return TimeChild;
    if (contains(Label3.rect(), client))
        return AttemptsChild;
    if (IsWindowVisible(PanelLog)) {
        const AccessibleItem protocol = accessibleItem(ProtocolChild);
        if (contains(protocol.rect, client))
            return ProtocolChild;
    }
    return 0;
}

void TForm1::accessiblePress(int child)
{
    // Posted, so that the screen reader's call returns before the game goes on.
    PostMessageW(window_, PressMessage, static_cast<WPARAM>(child), 0);
}

void TForm1::announce(DWORD event, int child) const
{
    NotifyWinEvent(event, window_, OBJID_CLIENT, child);
}

// With the focus on window_, accessibleFocus cannot return its -1, so no event carries that as a
// child number.
void TForm1::announceFocus() const
{
    // Only while this window has the keyboard; the protocol's edit control
    // announces itself.
    if (GetFocus() == window_)
        announce(EVENT_OBJECT_FOCUS, accessibleFocus());
}
