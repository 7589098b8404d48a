/*
 * Tracks where the keyboard is as one place plus one cell, and reports each input as a FocusChange
 * with the state before and after. Operations snapshot the state with from(); if the input moves
 * the keyboard they pass the snapshot to to(), which stores the new state and marks the change
 * handled. A bare from() result means the input did nothing to the place or cell. The cell is kept
 * while the keyboard is elsewhere, so it can return there.
 */
#include "BoardFocus.h"

#include <algorithm>
#include <utility>
#include <vector>

BoardFocus::BoardFocus(std::function<bool(int)> onBoard)
    : onBoard_(std::move(onBoard))
{
}

FocusChange BoardFocus::from() const
{
    FocusChange change;
    change.fromPlace = change.place = place_;
    change.fromCell = change.cell = cell_;
    return change;
}

// change must carry the state from before the move, because place_ and cell_ are overwritten here;
// callers therefore pass from() directly.
FocusChange BoardFocus::to(FocusChange change, FocusPlace place, int cell)
{
    place_ = change.place = place;
    cell_ = change.cell = cell;
    change.handled = true;
    return change;
}

FocusChange BoardFocus::step(BoardStep step)
{
    if (protocolShown_ || cell_ == 0)
        return from();
    // Coming from another place, the step's direction is ignored and the stored cell is used as it
    // is.
    const int cell = place_ == FocusPlace::Board ? steppedPosition(cell_, step, onBoard_) : cell_;
    return to(from(), FocusPlace::Board, cell);
}

FocusChange BoardFocus::tab(bool backward)
{
    std::vector<FocusPlace> order{FocusPlace::NewGame, FocusPlace::WebSite};
    if (protocolShown_)
        order.push_back(FocusPlace::Protocol);
    else if (cell_ != 0)
        order.push_back(FocusPlace::Board);
    const auto at = std::find(order.begin(), order.end(), place_);
    const auto count = static_cast<std::ptrdiff_t>(order.size());
    // From a place no longer in the round, Tab starts it again.
    const auto index = at == order.end() ? (backward ? std::ptrdiff_t{0} : count - 1) : at - order.begin();
    // Adding count - 1 steps back without a negative remainder: with three places, backward from
    // index 0 gives (0 + 2) % 3 = 2.
    const auto next = backward ? (index + count - 1) % count : (index + 1) % count;
    return to(from(), order[static_cast<std::size_t>(next)], cell_);
}

FocusChange BoardFocus::moveTo(FocusPlace place)
{
    if (place == FocusPlace::Board && (protocolShown_ || cell_ == 0))
        return from();
    return to(from(), place, cell_);
}

FocusChange BoardFocus::cellRemoved(int position)
{
    if (position != cell_)
        return from();
    const int next = positionAfterRemoval(position, onBoard_);
    // A next of 0 means the board is empty, but a keyboard that is not on the board keeps its
    // place.
    const bool leaves = next == 0 && place_ == FocusPlace::Board;
    return to(from(), leaves ? FocusPlace::NewGame : place_, next);
}

FocusChange BoardFocus::protocolShownChanged(bool shown)
{
    protocolShown_ = shown;
    if (shown && place_ == FocusPlace::Board)
        return to(from(), FocusPlace::Protocol, cell_);
    if (!shown && place_ == FocusPlace::Protocol)
        return to(from(), cell_ != 0 ? FocusPlace::Board : FocusPlace::NewGame, cell_);
    return from();
}

Activation BoardFocus::activation() const
{
    switch (place_) {
    case FocusPlace::NewGame: return {Activation::NewGame};
    case FocusPlace::WebSite: return {Activation::WebSite};
    case FocusPlace::Board:
        if (reachesCell(cell_))
            return {Activation::TurnCard, cell_};
        return {};
    case FocusPlace::Protocol: return {};
    }
    return {};
}

bool BoardFocus::reachesCell(int position) const
{
    // The range is tested before onBoard_ is asked, so a cell_ of 0 is refused here and
    // activation() yields Nothing.
    return !protocolShown_ && position >= 1 && position <= 54 && onBoard_(position);
}
