#pragma once

#include <windows.h>

#include <string>

// What a window tells assistive technology (screen readers, through MSAA),
// when it draws its parts itself: each part is a child of the window's client
// object, numbered from 1, with a name, a role, a state and a place. Nothing
// here runs unless assistive technology asks (WM_GETOBJECT).

struct AccessibleItem {
    std::wstring name;
    long role = 0;  // ROLE_SYSTEM_...
    long state = 0; // STATE_SYSTEM_... flags
    RECT rect{};    // in the window's client pixels
    std::wstring value;
};

class AccessibleSource {
public:
    virtual ~AccessibleSource() = default;
    virtual int accessibleCount() const = 0;
    // child: 1..accessibleCount()
    virtual AccessibleItem accessibleItem(int child) const = 0;
    // The child that has the keyboard, 0 for the window itself, -1 when the
    // window does not have it.
    virtual int accessibleFocus() const = 0;
    // The child at a point of the client area, 0 for none.
    virtual int accessibleChildAt(POINT client) const = 0;
    // The child's default action: a click.
    virtual void accessiblePress(int child) = 0;
};

// Makes the source answer for the window's client area, until detached (the
// objects handed out by then answer that the window is gone).
void attachAccessible(HWND window, AccessibleSource *source);
void detachAccessible(HWND window);

// The answer to WM_GETOBJECT for OBJID_CLIENT of a window with a source.
LRESULT accessibleClientObject(HWND window, WPARAM wParam);

// Gives a standard control (an edit field) the name that its label, drawn by
// the window itself, would give it: its own object answers with this name.
void nameControl(HWND control, std::wstring name);
