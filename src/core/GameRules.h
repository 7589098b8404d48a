#pragma once

#include "BoardView.h"
#include "RandomSource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// The state of one game, in the order the rules name its fields. All values are
// 0 when the main window is created.
struct GameState {
    std::int32_t FirstPicture = 0;   // 1..27 once the first card is turned
    std::int32_t SecondPicture = 0;  // 1..27 once the first attempt is complete
    std::int32_t FirstPosition = 0;  // 1..54, first card of the current or last attempt
    std::int32_t SecondPosition = 0; // 1..54, second card of the last attempt
    std::int32_t TurnedCount = 0;    // cards turned in the current attempt: 0 or 1
    std::array<std::int32_t, 54> Cards{}; // card value 1..54 at position 1..54 (index p - 1)
    std::int32_t Attempts = 0;       // second cards turned
    std::int32_t PairsFound = 0;     // 0..27
    std::int32_t Seconds = 0;        // ticks of the play clock
};

// The rules of the memory game: the deal, turning cards, counting attempts,
// recognising pairs, the two-second wait after an attempt, the play clock and
// the end of the game, with each cell's clickable flag and whether each timer
// runs. It owns no timer and reads no clock: it asks the BoardView to start and
// stop the window's timers, and the window calls the tick handlers back. It
// knows nothing of widgets.
//
//   SetUpGame     - once, at the first activation of the main window
//   Image42Click  - a card cell was clicked
//   Timer1Timer   - the two cards of a failed attempt turn face down again
//   Timer2Timer   - the play clock ticks
//   Timer3Timer   - the shown pair is removed; after the last pair the end
//                   picture and the score dialog follow
class GameRules {
public:
    static constexpr int CellCount = 54;
    static constexpr int PairCount = 27;

    explicit GameRules(BoardView &view, std::unique_ptr<RandomSource> random = makeClockSeededRandom());

    void SetUpGame();
    void Image42Click(int position);
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();

    const GameState &state() const { return state_; }
    // Whether a click on the cell at position 1..54 turns it: true at the start,
    // false from the moment the card is turned until it is turned back.
    bool isClickable(int position) const { return clickable_[static_cast<std::size_t>(position - 1)]; }
    bool isTimerRunning(GameTimer timer) const { return timerRunning_[static_cast<std::size_t>(timer)]; }
    // Whether the cell at position 1..54 is still on the board: false from the
    // moment its pair is removed (before the view's HideCell of that cell).
    bool isOnBoard(int position) const { return !removed_[static_cast<std::size_t>(position - 1)]; }
    // What the cell at position 1..54 shows: 0 the card back (also before the
    // deal), 1..27 the face turned up; a removed cell keeps the face it had.
    // It changes just before the view's ShowPicture, so that the view reads
    // the new one there. Views draw and name a cell by it and keep no copy.
    int faceShown(int position) const { return faceShown_[static_cast<std::size_t>(position - 1)]; }
    std::int32_t attempts() const { return state_.Attempts; }
    std::int32_t seconds() const { return state_.Seconds; }

    // The picture number of a card value: v for 1..27, v - 27 for 28..54.
    static int pictureOf(int cardValue) { return cardValue > PairCount ? cardValue - PairCount : cardValue; }

private:
    void ShuffleCards();
    void setClickable(int position, bool clickable);
    void showPicture(int position, int picture);
    // A start while the timer runs changes nothing.
    void startTimer(GameTimer timer);
    void stopTimer(GameTimer timer);

    BoardView &view_;
    std::unique_ptr<RandomSource> random_;
    GameState state_;
    std::array<bool, CellCount> clickable_;
    std::array<bool, CellCount> removed_{};
    std::array<int, CellCount> faceShown_{};
    std::array<bool, 3> timerRunning_{};
};
