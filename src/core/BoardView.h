#pragma once

#include <chrono>
#include <string>

// The three timers of the main window.
//   Timer1 turns the two cards of a failed attempt face down again,
//   Timer2 is the play clock,
//   Timer3 removes the two cards of a pair.
enum class GameTimer { Timer1, Timer2, Timer3 };

// How often each timer ticks while it runs.
constexpr std::chrono::milliseconds intervalOf(GameTimer timer)
{
    switch (timer) {
    case GameTimer::Timer1: return std::chrono::milliseconds(2000);
    case GameTimer::Timer2: return std::chrono::milliseconds(1000);
    case GameTimer::Timer3: return std::chrono::milliseconds(2000);
    }
    return {};
}

// Everything the game rules may do to the screen. Each front end's main window
// implements it with its widgets; tests implement it with a recorder. Texts are
// UTF-8. The game state (GameRules) holds which cells can be clicked and which
// timers run; the view only shows the one and drives the others.
//
// Timer contract: the rules start a timer only while it is stopped; starting it
// begins a full interval, and it ticks once per interval until it is stopped.
class BoardView {
public:
    virtual ~BoardView() = default;

    // position: 1..54, picture: 0..27 (0 is the card back). The picture is on
    // the screen before the call returns.
    virtual void ShowPicture(int position, int picture) = 0;
    // The clickable flag is shown as the cell's cursor: hand = clickable.
    virtual void SetClickable(int position, bool clickable) = 0;
    // The cell disappears for good; the background shows through.
    virtual void HideCell(int position) = 0;
    virtual void SetAttemptsText(const std::string &text) = 0;
    virtual void SetTimeText(const std::string &text) = 0;
    virtual void ShowEndPicture() = 0;
    // Opens the score dialog modally; returns when it has closed.
    virtual void ShowScoreDialog() = 0;
    // Runs the window events that are already queued, then returns.
    virtual void ProcessPendingEvents() = 0;

    virtual void StartTimer(GameTimer timer) = 0;
    virtual void StopTimer(GameTimer timer) = 0;

    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;

    // Appends the protocol line "> " + text.
    virtual void AddToProtocol(const std::string &text) = 0;
};
