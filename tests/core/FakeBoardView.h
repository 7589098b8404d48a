/*
 * Stands in for the real view in tests of the game rules. Each command from the rules changes a
 * public field, so a test can look at the current state, and adds a line to calls, so it can check
 * the order. Time passes only inside advance, which hands due ticks to onTick; whatever the rules
 * do in response comes back through the same methods and can start or stop timers on the way.
 */
#pragma once

#include "BoardView.h"

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

// A BoardView that records every call as a line of text and runs the three
// timers on a simulated clock, so tests play whole games without waiting.
class FakeBoardView : public BoardView {
public:
    struct Timer {
        int interval = 0;
        bool running = false;
        // Simulated time of the next tick; meaningful only while running is true.
        std::int64_t due = 0;
    };

    std::vector<std::string> calls;
    // This and the two arrays below are indexed by position, 1 to 54; entry 0 belongs to no cell.
    std::array<bool, 55> clickable{};
    std::array<bool, 55> hidden{};
    // -1 until ShowPicture is first called for the cell.
    std::array<int, 55> picture{};
    std::string attemptsText = "Versuche: 0";
    std::string timeText = "Zeit: 00:00";
    std::vector<std::string> protocol;
    bool endPictureShown = false;
    int scoreDialogOpened = 0;
    // The order must follow the GameTimer values, because timerOf uses the value as an index and
    // advance turns the index back into a GameTimer.
    std::array<Timer, 3> timers{Timer{intervalMs(GameTimer::Timer1)}, Timer{intervalMs(GameTimer::Timer2)},
                                Timer{intervalMs(GameTimer::Timer3)}};
    std::int64_t now = 0; // milliseconds of simulated time
    // May stay empty: the clock and the due times then still move on, but nobody is told.
    std::function<void(GameTimer)> onTick;
    // Called inside ShowPicture, as a view that reads the rules there would.
    std::function<void(int position, int picture)> duringShowPicture;

    FakeBoardView()
    {
        clickable.fill(true);
        picture.fill(-1);
    }

    void ShowPicture(int p, int pic) override
    {
        // Stored before the hook runs and recorded after it, so the hook sees the new picture, and
        // any calls it causes stand in calls ahead of this one.
        picture[static_cast<std::size_t>(p)] = pic;
        if (duringShowPicture)
            duringShowPicture(p, pic);
        record("ShowPicture " + std::to_string(p) + " " + std::to_string(pic));
    }
    void SetClickable(int p, bool c) override
    {
        clickable[static_cast<std::size_t>(p)] = c;
        record("SetClickable " + std::to_string(p) + (c ? " true" : " false"));
    }
    void HideCell(int p) override
    {
        // The cell's clickable and picture entries stay as they were.
        hidden[static_cast<std::size_t>(p)] = true;
        record("HideCell " + std::to_string(p));
    }
    void SetAttemptsText(const std::string &t) override
    {
        attemptsText = t;
        record("SetAttemptsText " + t);
    }
    void SetTimeText(const std::string &t) override
    {
        timeText = t;
        record("SetTimeText " + t);
    }
    void ShowEndPicture() override
    {
        endPictureShown = true;
        record("ShowEndPicture");
    }
    void ShowScoreDialog() override
    {
        ++scoreDialogOpened;
        record("ShowScoreDialog");
    }
    void ProcessPendingEvents() override { record("ProcessPendingEvents"); }

    void StartTimer(GameTimer t) override
    {
        auto &timer = timerOf(t);
        // Starting a running timer leaves its due time alone. With an interval of 1000, a start at
        // 0 and another at 600 still tick at 1000. The call is recorded either way.
        if (!timer.running) {
            timer.running = true;
            timer.due = now + timer.interval;
        }
        record("Start " + nameOf(t));
    }
    void StopTimer(GameTimer t) override
    {
        timerOf(t).running = false;
        record("Stop " + nameOf(t));
    }

    int ScreenWidth() const override { return 1920; }
    int ScreenHeight() const override { return 1080; }

    void AddToProtocol(const std::string &text) override
    {
        // The prefix goes only into protocol; the line in calls has the bare text.
        protocol.push_back("> " + text);
        record("Protocol " + text);
    }

    // Moves the simulated clock on by ms, delivering each tick in time order;
    // ticks due at the same moment go to the lower-numbered timer first.
    void advance(std::int64_t ms)
    {
        // Fixed at the start, because now moves with each tick. With intervals of 300 and 500 both
        // started at 0, advance(1000) ticks at 300, 500, 600, 900 and 1000.
        const std::int64_t end = now + ms;
        // Searches afresh after each tick, since onTick may have started or stopped timers.
        // Intervals have to be above zero, or the same tick would stay due.
        for (;;) {
            Timer *next = nullptr;
            GameTimer which = GameTimer::Timer1;
            for (std::size_t i = 0; i < timers.size(); ++i) {
                // A tick due exactly at end still counts. The strict comparison keeps the earlier
                // index when two are due together.
                if (timers[i].running && timers[i].due <= end && (!next || timers[i].due < next->due)) {
                    next = &timers[i];
                    which = static_cast<GameTimer>(i);
                }
            }
            if (!next)
                break;
            // The clock stands at the tick's own time during onTick, so a timer started there
            // counts from that moment and not from end.
            now = next->due;
            // Moved on before the callback; if onTick stops and restarts this timer, the due time
            // set by StartTimer is the one that remains.
            next->due += next->interval;
            if (onTick)
                onTick(which);
        }
        now = end;
    }

    static std::string nameOf(GameTimer t)
    {
        switch (t) {
        case GameTimer::Timer1: return "Timer1";
        case GameTimer::Timer2: return "Timer2";
        case GameTimer::Timer3: return "Timer3";
        }
        return {};
    }

private:
    static int intervalMs(GameTimer t) { return static_cast<int>(intervalOf(t).count()); }
    Timer &timerOf(GameTimer t) { return timers[static_cast<std::size_t>(t)]; }
    void record(std::string call) { calls.push_back(std::move(call)); }
};
