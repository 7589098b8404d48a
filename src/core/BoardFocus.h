#pragma once

#include "BoardNavigation.h"

#include <functional>

// The places of the main window the keyboard can be on. Tab goes round them in
// this order: "Neues Spiel", the web-site link, then the protocol while it is
// shown, else the board while a cell is left on it.
enum class FocusPlace { NewGame, WebSite, Board, Protocol };

// What a key or a change of the board did to the keyboard's place. The view
// moves its focus mark from (fromPlace, fromCell) to (place, cell) and, where
// placeChanged() or the keyboard moved over the board, its own focus with it.
struct FocusChange {
    FocusPlace fromPlace = FocusPlace::Board;
    int fromCell = 0;
    FocusPlace place = FocusPlace::Board;
    int cell = 0; // the board's cell, 0 once none is left
    // The input was the keyboard's (a step while the board is covered or empty is not).
    bool handled = false;

    bool placeChanged() const { return fromPlace != place; }
    bool cellChanged() const { return fromCell != cell; }
    bool changed() const { return placeChanged() || cellChanged(); }
    // The focus goes with the keyboard: to another place, or to another cell
    // while it stays on the board.
    bool focusMoves() const { return placeChanged() || (place == FocusPlace::Board && cellChanged()); }
};

// What Space or Enter does where the keyboard is.
struct Activation {
    enum Kind { Nothing, NewGame, WebSite, TurnCard } kind = Nothing;
    int position = 0; // TurnCard: the cell, 1..54
    bool operator==(const Activation &) const = default;
};

// The keyboard on the main window, the same for both front ends: where it is
// (a place and, on the board, one cell), where the arrows, Home, End and Tab
// take it, what it does on Space or Enter, and where it goes when its cell
// leaves the board or the protocol covers the board. It knows nothing of
// widgets; each operation returns what the view has to change.
//
// The keyboard starts on the board, on cell 1. While the protocol is shown it
// covers every cell: no step, no card turned by key, click or screen reader.
class BoardFocus {
public:
    // onBoard(position): whether the cell 1..54 is still on the board.
    explicit BoardFocus(std::function<bool(int)> onBoard);

    FocusPlace place() const { return place_; }
    int cell() const { return cell_; }
    bool protocolShown() const { return protocolShown_; }
    // Whether the keyboard is on this cell of the board.
    bool isOn(int position) const { return place_ == FocusPlace::Board && cell_ == position; }

    // An arrow, Home or End. On the board it steps over the cells still there;
    // from elsewhere the first such key brings the keyboard back to its cell.
    // Nothing while the protocol covers the board or no cell is left.
    FocusChange step(BoardStep step);
    // Tab (backward: Shift+Tab) to the next place round.
    FocusChange tab(bool backward);
    // The view's focus went to a place by other means (a click into the protocol).
    FocusChange moveTo(FocusPlace place);
    // The cell at position has left the board: the keyboard's cell goes on to
    // the next one still there; from the last the keyboard goes to "Neues Spiel".
    FocusChange cellRemoved(int position);
    // Ctrl+P showed or hid the protocol: the keyboard on the board goes into
    // the protocol, and back to its cell (or "Neues Spiel" if none is left).
    FocusChange protocolShownChanged(bool shown);

    // Space or Enter.
    Activation activation() const;
    // Whether a click or a screen reader's press on the cell turns it over to
    // the rules: the cell is on the board and the protocol does not cover it.
    bool reachesCell(int position) const;

private:
    FocusChange from() const;
    FocusChange to(FocusChange change, FocusPlace place, int cell);

    std::function<bool(int)> onBoard_;
    FocusPlace place_ = FocusPlace::Board;
    int cell_ = 1;
    bool protocolShown_ = false;
};
