/*
 * Plays the game rules against a fake board view that records each call as a line of text and
 * moves simulated time only when told to. A scripted random source fixes which card lies at which
 * position, so a test can click positions, advance the time and compare the exact list of calls.
 * The timers form a loop: the rules start them on the view, the view reports a tick, and the tick
 * handler calls the matching timer method of the rules. Setup has to come before clicks, and
 * recorded calls pile up until a test takes them.
 */
#include "FakeBoardView.h"
#include "GameRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Hands out a fixed list of draws, over and over; counts how often it is seeded
// and drawn.
class ScriptedRandom final : public RandomSource {
public:
    // The list needs at least one entry, because Random() takes its index modulo the size.
    explicit ScriptedRandom(std::vector<int> draws) : draws_(std::move(draws)) {}
    void Randomize() override { ++randomizeCount; }
    int Random(int range) override
    {
        // A deal asks for a number from 0 to 53, which the rules turn into a card value by adding
        // 1.
        EXPECT_EQ(range, 54);
        // The index wraps at the end of the list, so a second deal from a full script of 54 draws
        // gets the same cards again.
        return draws_[static_cast<std::size_t>(drawCount++) % draws_.size()];
    }
    int randomizeCount = 0;
    // Draws rejected as repeats count too, which makes the retries of a deal visible.
    int drawCount = 0;

private:
    std::vector<int> draws_;
};

// Gives repeatable but varied deals: the seed is fixed at construction, so a failing seed can be
// run again. The mapping done by the distribution is left to the standard library, so another
// library may deal other cards for the same seed.
class SeededRandom final : public RandomSource {
public:
    explicit SeededRandom(unsigned seed) : engine_(seed) {}
    // Does nothing on purpose, since reseeding here would throw away the seed that the test
    // reports.
    void Randomize() override {}
    // Both bounds of the distribution are inclusive, hence range - 1: for 54 it yields 0 to 53.
    int Random(int range) override { return std::uniform_int_distribution<int>(0, range - 1)(engine_); }

private:
    std::mt19937 engine_;
};

// Draws that deal exactly these card values, position 1 first.
std::vector<int> drawsFor(const std::vector<int> &cards)
{
    // The inverse of the dealing step: card 28 needs draw 27. The cards have to be distinct, as a
    // repeated value would be rejected and the later positions would shift.
    std::vector<int> draws;
    for (int v : cards)
        draws.push_back(v - 1);
    return draws;
}

// Each pair lies side by side: positions 1 and 2 show picture 1, 3 and 4 picture 2, ...
std::vector<int> pairsSideBySide()
{
    std::vector<int> cards;
    // Position 2k - 1 gets card k and position 2k gets card k + 27. Position 5 therefore holds
    // card 3 and position 6 card 30, both with picture 3.
    for (int k = 1; k <= 27; ++k) {
        cards.push_back(k);
        cards.push_back(k + 27);
    }
    return cards;
}

// One game on a fake board, with a scripted deal.
struct Game {
    explicit Game(const std::vector<int> &cards = pairsSideBySide())
    {
        auto scripted = std::make_unique<ScriptedRandom>(drawsFor(cards));
        // The raw pointer is taken before the move. The rules own the object from then on, so it
        // is valid only as long as they live.
        random = scripted.get();
        rules = std::make_unique<GameRules>(view, std::move(scripted));
        // Passes each tick of the fake on to the rules, as a real timer event would. The lambda
        // looks rules up at tick time and holds the address of this Game.
        view.onTick = [this](GameTimer t) {
            switch (t) {
            case GameTimer::Timer1: rules->Timer1Timer(); break;
            case GameTimer::Timer2: rules->Timer2Timer(); break;
            case GameTimer::Timer3: rules->Timer3Timer(); break;
            }
        };
    }
    // A copy would carry a tick handler that still points at the first Game, so copying is ruled
    // out. That also suppresses the implicit moves.
    Game(const Game &) = delete;
    Game &operator=(const Game &) = delete;

    // Sets up the game and forgets the calls that made.
    void setUp()
    {
        rules->SetUpGame();
        view.calls.clear();
    }
    void clicks(const std::vector<int> &positions)
    {
        for (int p : positions)
            rules->Image42Click(p);
    }
    // Returns the calls since the last take and leaves the list empty, so each check sees only
    // what happened after the previous one.
    Calls takeCalls() { return std::exchange(view.calls, {}); }

    // Declared before the rules, which refer to it, so it is destroyed after them.
    FakeBoardView view;
    ScriptedRandom *random = nullptr;
    std::unique_ptr<GameRules> rules;
};

} // namespace

TEST(Deal, everyDealIsAPermutationWithEachPictureTwice)
{
    // Each seed gets new rules and a new view, so no deal depends on the one before.
    for (unsigned seed = 0; seed < 500; ++seed) {
        FakeBoardView view;
        GameRules rules(view, std::make_unique<SeededRandom>(seed));
        rules.SetUpGame();

        // A sorted copy holds 1 to 54 exactly when no value is missing or dealt twice. The copy
        // leaves the dealt order in the state for the picture count below.
        auto cards = rules.state().Cards;
        std::sort(cards.begin(), cards.end());
        for (int i = 0; i < 54; ++i)
            ASSERT_EQ(cards[static_cast<std::size_t>(i)], i + 1) << "seed " << seed;

        std::map<int, int> perPicture;
        for (int v : rules.state().Cards)
            ++perPicture[GameRules::pictureOf(v)];
        // 27 pictures with two cards each account for all 54 cards, so no picture is left without
        // its partner.
        ASSERT_EQ(perPicture.size(), 27u);
        for (const auto &[picture, count] : perPicture)
            ASSERT_EQ(count, 2) << "picture " << picture << ", seed " << seed;
    }
}

TEST(Deal, theClockSeededGeneratorDealsAPermutation)
{
    FakeBoardView view;
    // Without a second argument the rules bring their own random source. Its draws are not
    // scripted here, so only the sorted values are checked, not the order.
    GameRules rules(view);
    rules.SetUpGame();
    auto cards = rules.state().Cards;
    std::sort(cards.begin(), cards.end());
    for (int i = 0; i < 54; ++i)
        EXPECT_EQ(cards[static_cast<std::size_t>(i)], i + 1);
}

TEST(Deal, aValueDealtAlreadyIsDrawnAgain)
{
    // 0 0 0 1 1 2 ...: the repeats are rejected, so the deal is 1, 2, 3, ...
    std::vector<int> draws{0, 0, 0, 1, 1};
    // Continues with draws 2 to 53. With the five entries above, the script has 57 draws.
    for (int r = 2; r < 54; ++r)
        draws.push_back(r);
    auto random = std::make_unique<ScriptedRandom>(draws);
    // Keeps access to the counters after ownership has gone to the rules.
    auto *scripted = random.get();
    FakeBoardView view;
    GameRules rules(view, std::move(random));

    rules.SetUpGame();

    for (int i = 0; i < 54; ++i)
        EXPECT_EQ(rules.state().Cards[static_cast<std::size_t>(i)], i + 1);
    // 54 accepted draws plus three rejected ones: two repeats of 0 and one of 1.
    EXPECT_EQ(scripted->drawCount, 57);
    EXPECT_EQ(scripted->randomizeCount, 1);
}

TEST(Deal, valuesFiveAndThirtyTwoArePairs)
{
    // The two cards of a pair are 27 apart: 5 + 27 = 32. Card 27 keeps picture 27 while 28 starts
    // again at 1, so a plain remainder by 27 would not do, as it gives 0 for cards 27 and 54.
    EXPECT_EQ(GameRules::pictureOf(5), GameRules::pictureOf(32));
    EXPECT_EQ(GameRules::pictureOf(27), 27);
    EXPECT_EQ(GameRules::pictureOf(28), 1);
    EXPECT_EQ(GameRules::pictureOf(54), 27);
}

TEST(GameRules, setUpShowsAllBacksAndWritesTwoLinesWithoutStartingAnything)
{
    Game g;
    g.rules->SetUpGame();

    // Picture 0 stands for the back. The comparison is of the whole list, so a timer start or a
    // time text during setup would fail the test.
    Calls expected;
    for (int p = 1; p <= 54; ++p)
        expected.push_back("ShowPicture " + std::to_string(p) + " 0");
    expected.push_back("Protocol Auflösung: 1920 x 1080 Pixel");
    expected.push_back("Protocol ZD-Duplora Version 1.0 gestartet");
    EXPECT_EQ(g.takeCalls(), expected);
    EXPECT_EQ(g.random->randomizeCount, 1);
}

TEST(GameRules, setUpResetsTheCountersButKeepsPicturesAndPositions)
{
    Game g;
    g.setUp();
    // A miss: position 1 shows picture 1 and position 3 picture 2. After 3000 ms the attempt and
    // three seconds are on the counters, and both cards have been turned back.
    g.clicks({1, 3});
    g.view.advance(3000);
    g.rules->SetUpGame();

    const GameState &s = g.rules->state();
    EXPECT_EQ(s.Attempts, 0);
    EXPECT_EQ(s.Seconds, 0);
    EXPECT_EQ(s.PairsFound, 0);
    EXPECT_EQ(s.TurnedCount, 0);
    // The old positions and pictures survive the new deal, so they do not by themselves mean that
    // a card is face up.
    EXPECT_EQ(s.FirstPosition, 1);
    EXPECT_EQ(s.SecondPosition, 3);
    EXPECT_EQ(s.FirstPicture, 1);
    EXPECT_EQ(s.SecondPicture, 2);
}

TEST(GameRules, transitions)
{
    // The side-by-side deal: 1 and 2 are a pair, 1 and 3 are not.
    const struct {
        const char *name;
        std::vector<int> before; // accepted clicks before the one under test
        std::int64_t waitMs;     // simulated time after them
        int click;
        Calls expected;
    } cases[] = {
        {"firstClickStartsTheClockOnce", {}, 0, 1,
         {"Protocol Spiel gestartet", "Start Timer2", "ShowPicture 1 1", "SetClickable 1 false"}},
        {"laterClickDoesNotStartTheClockAgain", {1, 3}, 2000, 5,
         {"ShowPicture 5 3", "SetClickable 5 false"}},
        {"firstCardClickedAgainDoesNothing", {1}, 0, 1, {}},
        {"secondCardMissStartsTurnBack", {1}, 0, 3,
         {"ShowPicture 3 2", "SetClickable 3 false", "SetAttemptsText Versuche: 1", "Start Timer1"}},
        {"secondCardPairStartsRemoval", {1}, 0, 2,
         {"ShowPicture 2 1", "SetClickable 2 false", "SetAttemptsText Versuche: 1", "Start Timer3"}},
        {"firstCardDuringMissWaitDoesNothing", {1, 3}, 1000, 1, {}},
        {"secondCardDuringMissWaitDoesNothing", {1, 3}, 1999, 3, {}},
        {"firstCardDuringPairWaitDoesNothing", {1, 2}, 0, 1, {}},
        {"secondCardDuringPairWaitDoesNothing", {1, 2}, 1999, 2, {}},
        {"faceDownCardDuringMissWaitTurnsBothBackFirst", {1, 3}, 500, 5,
         {"ShowPicture 1 0", "SetClickable 1 true", "ShowPicture 3 0", "SetClickable 3 true", "Stop Timer1",
          "ShowPicture 5 3", "SetClickable 5 false"}},
        {"faceDownCardDuringPairWaitRemovesThePairFirst", {1, 2}, 500, 5,
         {"HideCell 1", "HideCell 2", "Stop Timer3", "ShowPicture 5 3", "SetClickable 5 false"}},
        {"turnedBackCardCanBeTurnedAgain", {1, 3}, 2000, 1, {"ShowPicture 1 1", "SetClickable 1 false"}},
        {"removedCellDoesNothing", {1, 2}, 2000, 1, {}},
    };
    // A new game for each case keeps the cases independent. Timer1 and Timer3 wait 2000 ms, so a
    // wait of 500 or 1999 puts the click inside the wait and 2000 puts it after the cards were
    // turned back or removed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.setUp();
        g.clicks(c.before);
        g.view.advance(c.waitMs);
        // Only the clock may have ticked in between; it is not the subject here.
        g.takeCalls();

        // A click that interrupts a wait does the work of the pending tick first and stops its
        // timer, then turns the clicked card. In the other order the third card would be turned
        // while two are still face up.
        g.clicks({c.click});

        Calls got = g.takeCalls();
        std::erase_if(got, [](const std::string &call) { return call.starts_with("SetTimeText"); });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(GameRules, ticksFinishTheWait)
{
    Game g;
    g.setUp();
    g.clicks({1, 3});
    g.takeCalls();
    // One millisecond short of the wait, only the clock has ticked, once.
    g.view.advance(1999);
    EXPECT_EQ(g.takeCalls(), (Calls{"SetTimeText Zeit: 00:01"}));
    // At 2000 ms Timer1 and the clock fall due together, and the fake fires Timer1 first. In the
    // pair case below the clock comes before Timer3, so the expected order of the calls depends on
    // this.
    g.view.advance(1);
    EXPECT_EQ(g.takeCalls(), (Calls{"ShowPicture 1 0", "SetClickable 1 true", "ShowPicture 3 0",
                                  "SetClickable 3 true", "Stop Timer1", "SetTimeText Zeit: 00:02"}));

    g.clicks({1, 2});
    g.takeCalls();
    g.view.advance(2000);
    EXPECT_EQ(g.takeCalls(), (Calls{"SetTimeText Zeit: 00:03", "SetTimeText Zeit: 00:04", "HideCell 1",
                                  "HideCell 2", "Stop Timer3"}));
    EXPECT_FALSE(g.rules->isClickable(1));
    EXPECT_FALSE(g.rules->isOnBoard(1));
    EXPECT_FALSE(g.rules->isOnBoard(2));
    EXPECT_TRUE(g.rules->isOnBoard(3));
    EXPECT_TRUE(g.rules->isClickable(3));
    // The miss and the pair are two attempts, but only one pair was found.
    EXPECT_EQ(g.rules->state().PairsFound, 1);
    EXPECT_EQ(g.rules->state().Attempts, 2);
}

TEST(GameRules, whatACellShowsIsReadFromTheRules)
{
    // The side-by-side deal: 1 and 2 show picture 1, 3 picture 2.
    const struct {
        const char *name;
        std::vector<int> clicks;
        std::int64_t waitMs;
        std::array<int, 3> faces; // of cells 1, 2, 3
        std::array<bool, 3> onBoard;
    } cases[] = {
        {"backsAfterTheDeal", {}, 0, {0, 0, 0}, {true, true, true}},
        {"aTurnedCardShowsItsFace", {1}, 0, {1, 0, 0}, {true, true, true}},
        {"aMissShowsBothFacesDuringTheWait", {1, 3}, 1999, {1, 0, 2}, {true, true, true}},
        {"aMissTurnsBothBack", {1, 3}, 2000, {0, 0, 0}, {true, true, true}},
        {"aPairShowsBothFacesDuringTheWait", {1, 2}, 1999, {1, 1, 0}, {true, true, true}},
        {"aRemovedPairKeepsItsFacesOffTheBoard", {1, 2}, 2000, {1, 1, 0}, {false, false, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        // The view finds the new face in the rules while it draws it.
        int readBeforeDrawn = 0;
        // Set before setUp(), so the 54 backs of the deal are checked as well as the clicks. It
        // depends on the rules changing their state before they call the view; a view that asks
        // for the face while drawing would otherwise paint the old one.
        g.view.duringShowPicture = [&](int position, int picture) {
            if (g.rules->faceShown(position) != picture)
                ++readBeforeDrawn;
        };
        g.setUp();
        g.clicks(c.clicks);
        g.view.advance(c.waitMs);
        for (int p = 1; p <= 3; ++p) {
            // A removed pair still reports its faces, so a view has to ask isOnBoard() too before
            // it shows a cell.
            EXPECT_EQ(g.rules->faceShown(p), c.faces[static_cast<std::size_t>(p - 1)]) << "cell " << p;
            EXPECT_EQ(g.rules->isOnBoard(p), c.onBoard[static_cast<std::size_t>(p - 1)]) << "cell " << p;
        }
        EXPECT_EQ(readBeforeDrawn, 0);
    }
}

TEST(GameRules, gameWithoutAMissEndsAfter27Attempts)
{
    Game g;
    g.rules->SetUpGame();
    // Each round finds one pair and waits for its removal. The clock starts with the first click
    // and runs through all 26 waits: 26 * 2 = 52 seconds.
    for (int k = 0; k < 26; ++k) {
        g.clicks({2 * k + 1, 2 * k + 2});
        g.view.advance(2000);
    }
    g.takeCalls();

    g.clicks({53, 54});
    // The second card of the last pair stops the clock and writes the closing line at once, while
    // the removal still waits for Timer3.
    EXPECT_EQ(g.takeCalls(), (Calls{"ShowPicture 53 27", "SetClickable 53 false", "ShowPicture 54 27",
                                  "SetClickable 54 false", "SetAttemptsText Versuche: 27", "Stop Timer2",
                                  "Protocol Spiel mit 27 Versuchen beendet", "Start Timer3"}));

    // The clock has stopped: the last wait adds no second.
    g.view.advance(2000);
    // The cells are hidden and pending events processed before the end picture and the dialog, in
    // this order.
    EXPECT_EQ(g.takeCalls(), (Calls{"HideCell 53", "HideCell 54", "Stop Timer3", "ProcessPendingEvents",
                                  "ShowEndPicture", "ShowScoreDialog"}));

    // The protocol is kept apart from the recorded calls, so takeCalls() has not emptied it and it
    // covers the whole game.
    EXPECT_EQ(g.view.protocol, (Calls{"> Auflösung: 1920 x 1080 Pixel", "> ZD-Duplora Version 1.0 gestartet",
                                     "> Spiel gestartet", "> Spiel mit 27 Versuchen beendet"}));
    EXPECT_EQ(g.rules->attempts(), 27);
    EXPECT_EQ(g.rules->seconds(), 52);
    EXPECT_EQ(g.view.timeText, "Zeit: 00:52");
    EXPECT_EQ(g.view.scoreDialogOpened, 1);
    for (GameTimer t : {GameTimer::Timer1, GameTimer::Timer2, GameTimer::Timer3})
        EXPECT_FALSE(g.rules->isTimerRunning(t));
    for (int p = 1; p <= 54; ++p)
        EXPECT_FALSE(g.rules->isClickable(p)) << p;
}

TEST(GameRules, missesCountAsAttemptsAndTheLastPairIsCutShortByNothing)
{
    Game g;
    g.setUp();
    // Miss, then cut the wait short with a click on a pair, and so on.
    g.clicks({1, 3});          // miss
    g.clicks({2});             // turns 1 and 3 back, 2 face up
    g.clicks({1});             // pair 1/2
    for (int k = 1; k < 27; ++k)
        g.clicks({2 * k + 1, 2 * k + 2}); // each first click removes the previous pair

    // One miss, the pair 1/2 and 26 further pairs make 28 attempts. No time has passed so far:
    // each removal was brought on by the next click.
    EXPECT_EQ(g.rules->attempts(), 28);
    EXPECT_EQ(g.view.protocol.back(), "> Spiel mit 28 Versuchen beendet");
    // After the last pair no click follows, so the dialog waits for the Timer3 tick.
    EXPECT_EQ(g.view.scoreDialogOpened, 0);
    g.view.advance(2000);
    EXPECT_EQ(g.view.scoreDialogOpened, 1);
    EXPECT_TRUE(g.view.endPictureShown);
    EXPECT_EQ(std::count(g.view.protocol.begin(), g.view.protocol.end(), "> Spiel gestartet"), 1);
}

TEST(GameRules, clockText)
{
    Game g;
    const struct {
        int ticks;
        const char *text;
    } cases[] = {
        {1, "Zeit: 00:01"},   {59, "Zeit: 00:59"},  {60, "Zeit: 01:00"},
        {3599, "Zeit: 59:59"}, {5999, "Zeit: 99:59"}, {6000, "Zeit: 100:00"},
    };
    g.setUp();
    // Ticks add up over the cases, so the second case needs just 58 more to reach 59.
    int ticked = 0;
    for (const auto &c : cases) {
        // Calls the clock handler directly, with no click and no simulated time, so no other timer
        // can take part.
        for (; ticked < c.ticks; ++ticked)
            g.rules->Timer2Timer();
        EXPECT_EQ(g.view.timeText, c.text) << c.ticks << " ticks";
        EXPECT_EQ(g.rules->seconds(), c.ticks);
    }
    // Ticks of the clock touch nothing but the time text.
    std::erase_if(g.view.calls, [](const std::string &call) { return call.starts_with("SetTimeText"); });
    EXPECT_TRUE(g.view.calls.empty());
    EXPECT_EQ(g.view.timeText.size(), std::string("Zeit: 100:00").size());
}

TEST(FakeTimers, startingARunningTimerDoesNotPostponeItsTick)
{
    FakeBoardView view;
    int ticks = 0;
    view.onTick = [&](GameTimer) { ++ticks; };
    view.StartTimer(GameTimer::Timer1);
    view.advance(1500);
    view.StartTimer(GameTimer::Timer1);
    // The tick comes 2000 ms after the first start. Had the second start begun a new interval, it
    // would be due at 3500 ms and ticks would still be 0.
    view.advance(500);
    EXPECT_EQ(ticks, 1);
    view.StopTimer(GameTimer::Timer1);
    view.StartTimer(GameTimer::Timer1);
    view.advance(1999);
    EXPECT_EQ(ticks, 1); // a stopped timer starts a full interval
}
