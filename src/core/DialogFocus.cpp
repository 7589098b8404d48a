/*
 * Moves the keyboard round the score dialog's three places and maps Enter and Space to an action
 * for the current one.
 */
#include "DialogFocus.h"

#include <iterator>

DialogPlace DialogFocus::tab(bool backward)
{
    constexpr DialogPlace round[] = {DialogPlace::Name, DialogPlace::Send, DialogPlace::Decline};
    constexpr int count = static_cast<int>(std::size(round));
    // The enum value serves as the index, so round must list the places in enum order.
    const int at = static_cast<int>(place_);
    place_ = round[(at + (backward ? count - 1 : 1)) % count];
    return place_;
}

DialogAction DialogFocus::enter() const
{
    return place_ == DialogPlace::Decline ? DialogAction::Decline : DialogAction::Send;
}

DialogAction DialogFocus::space() const
{
    switch (place_) {
    case DialogPlace::Send: return DialogAction::Send;
    case DialogPlace::Decline: return DialogAction::Decline;
    case DialogPlace::Name: return DialogAction::None;
    }
    return DialogAction::None;
}
