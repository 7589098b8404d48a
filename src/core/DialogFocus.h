#pragma once

// The places of the score dialog the keyboard can be on. Tab goes round them in
// this order, Shift+Tab the other way: the name field, "Punktestand absenden",
// "Nein Danke, nicht senden".
enum class DialogPlace { Name, Send, Decline };

// What Space or Enter does where the keyboard is.
enum class DialogAction { None, Send, Decline };

// The keyboard on the score dialog, the same for both front ends. Each time
// the dialog opens it is in the name field; the view's focus follows place().
class DialogFocus {
public:
    DialogPlace place() const { return place_; }

    // The dialog opened: back in the name field.
    void open() { place_ = DialogPlace::Name; }
    // Tab (backward: Shift+Tab) to the next place round; returns it.
    DialogPlace tab(bool backward);
    // The view's focus went to a place by other means (a click into the name field).
    void moveTo(DialogPlace place) { place_ = place; }

    // Enter acts everywhere: in the name field as the send link. Space acts on
    // a link only; in the name field it is a blank of the name.
    DialogAction enter() const;
    DialogAction space() const;

private:
    DialogPlace place_ = DialogPlace::Name;
};
