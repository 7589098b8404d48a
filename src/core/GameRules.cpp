/*
 * Runs one memory game: it deals the 54 card values, reacts to clicks and timer ticks, and passes
 * each change on to the BoardView. The second card of an attempt starts Timer1 when the pictures
 * differ or Timer3 when they match, and that timer's tick, or the next accepted click if it comes
 * sooner, finishes the attempt. The first accepted click starts the play clock, Timer2. SetUpGame
 * must have dealt the cards before a click can turn one.
 */
#include "GameRules.h"

#include "ScoreWire.h"

#include <cassert>

GameRules::GameRules(BoardView &view, std::unique_ptr<RandomSource> random)
    : view_(view)
    , random_(std::move(random))
{
    assert(random_);
    // The header gives this array no initial value, unlike its neighbours, so without the fill its
    // flags would be indeterminate.
    clickable_.fill(true);
}

void GameRules::showPicture(int position, int picture)
{
    faceShown_[static_cast<std::size_t>(position - 1)] = picture;
    view_.ShowPicture(position, picture);
}

void GameRules::setClickable(int position, bool clickable)
{
    clickable_[static_cast<std::size_t>(position - 1)] = clickable;
    view_.SetClickable(position, clickable);
}

void GameRules::startTimer(GameTimer timer)
{
    bool &running = timerRunning_[static_cast<std::size_t>(timer)];
    if (running)
        return;
    running = true;
    view_.StartTimer(timer);
}

void GameRules::stopTimer(GameTimer timer)
{
    timerRunning_[static_cast<std::size_t>(timer)] = false;
    view_.StopTimer(timer);
}

void GameRules::SetUpGame()
{
    // The picture and position fields keep their values on purpose.
    state_.TurnedCount = 0;
    state_.PairsFound = 0;
    state_.Seconds = 0;
    state_.Attempts = 0;
    ShuffleCards();
    for (int p = 1; p <= CellCount; ++p)
        showPicture(p, 0);
    view_.AddToProtocol("Auflösung: " + std::to_string(view_.ScreenWidth()) + " x "
                        + std::to_string(view_.ScreenHeight()) + " Pixel");
    view_.AddToProtocol("ZD-Duplora Version 1.0 gestartet");
}

void GameRules::ShuffleCards()
{
    // Rejection sampling: a value dealt already is drawn again.
    random_->Randomize();
    // Indexed by card value, so slot 0 stays unused. The 54 cards take 54 distinct values, so an
    // undealt one is left for each card and the loop can end.
    std::array<bool, CellCount + 1> dealt{};
    for (auto &card : state_.Cards) {
        int r = 0;
        do {
            r = random_->Random(CellCount) + 1;
        } while (dealt[static_cast<std::size_t>(r)]);
        dealt[static_cast<std::size_t>(r)] = true;
        card = r;
    }
}

void GameRules::Image42Click(int position)
{
    assert(position >= 1 && position <= CellCount);
    if (!isClickable(position))
        return;

    if (!isTimerRunning(GameTimer::Timer2)) {
        view_.AddToProtocol("Spiel gestartet");
        startTimer(GameTimer::Timer2);
    }
    // Finish the previous attempt before its positions are overwritten.
    if (isTimerRunning(GameTimer::Timer1))
        Timer1Timer();
    if (isTimerRunning(GameTimer::Timer3))
        Timer3Timer();

    // Values 5 and 32 both give picture 5 (32 - 27), so comparing pictures is enough to recognise
    // a pair.
    const int picture = pictureOf(state_.Cards[static_cast<std::size_t>(position - 1)]);
    showPicture(position, picture);
    setClickable(position, false);

    ++state_.TurnedCount;
    if (state_.TurnedCount == 1) {
        state_.FirstPicture = picture;
        state_.FirstPosition = position;
        return;
    }
    state_.SecondPicture = picture;
    state_.SecondPosition = position;

    state_.TurnedCount = 0;
    ++state_.Attempts;
    view_.SetAttemptsText("Versuche: " + std::to_string(state_.Attempts));

    if (state_.FirstPicture != state_.SecondPicture) {
        startTimer(GameTimer::Timer1);
        return;
    }
    // Counted as soon as the second card is turned: at 27 the play clock stops at once, while the
    // end picture waits for Timer3Timer.
    ++state_.PairsFound;
    if (state_.PairsFound == PairCount) {
        stopTimer(GameTimer::Timer2);
        view_.AddToProtocol("Spiel mit " + std::to_string(state_.Attempts) + " Versuchen beendet");
    }
    startTimer(GameTimer::Timer3);
}

void GameRules::Timer1Timer()
{
    showPicture(state_.FirstPosition, 0);
    setClickable(state_.FirstPosition, true);
    showPicture(state_.SecondPosition, 0);
    setClickable(state_.SecondPosition, true);
    stopTimer(GameTimer::Timer1);
}

void GameRules::Timer2Timer()
{
    ++state_.Seconds;
    view_.SetTimeText("Zeit: " + duplora::minutesAndSeconds(state_.Seconds));
}

void GameRules::Timer3Timer()
{
    // Each cell leaves the model just before it leaves the screen, so that
    // the view, asked during HideCell, finds the other one still there.
    for (const int position : {state_.FirstPosition, state_.SecondPosition}) {
        // Both positions are 0 until cards have been turned, and 0 would index before the start of
        // the array.
        if (position >= 1 && position <= CellCount)
            removed_[static_cast<std::size_t>(position - 1)] = true;
        view_.HideCell(position);
    }
    // Stopped before the end sequence, so that Timer3 no longer counts as running while pending
    // events and the score dialog are handled.
    stopTimer(GameTimer::Timer3);
    if (state_.PairsFound != PairCount)
        return;
    view_.ProcessPendingEvents();
    view_.ShowEndPicture();
    view_.ShowScoreDialog();
}
