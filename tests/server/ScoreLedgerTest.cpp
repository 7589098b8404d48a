// The ledger above a table that does what the test says: the failures and the
// feed of other writers' scores that real databases show only by chance.
#include "ScoreLedger.h"
#include "ScoreChart.h"
#include "TopBoard.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

using namespace duplora::scores;

namespace {

// A table in memory. `failNext` makes the next commit throw: refused, or
// after its rows were stored, as when the answer to a COMMIT is lost.
class FakeTable : public ScoreTable {
public:
    enum class Failure { none, refused, lostAfterStoring };

    void begin() override { pending_.clear(); }

    TableCatchUp catchUp(std::optional<std::int64_t> afterId) override
    {
        TableCatchUp found;
        found.whole = !afterId;
        found.lastId = afterId.value_or(0);
        for (const auto &row : stored_) {
            if (!afterId || row.id > *afterId)
                found.buckets.push_back({row.attempts, row.seconds, 1});
            found.lastId = std::max(found.lastId, row.id);
        }
        return found;
    }

    std::vector<std::optional<Placement>> findRecent(const std::vector<ScoreKey> &keys, std::int64_t) override
    {
        return std::vector<std::optional<Placement>>(keys.size());
    }

    std::vector<std::int64_t> insert(const std::vector<NewScore> &rows) override
    {
        std::vector<std::int64_t> ids;
        for (const auto &row : rows) {
            pending_.push_back({++lastId_, row.name, row.attempts, row.seconds, row.acceptedAtMs});
            ids.push_back(lastId_);
        }
        return ids;
    }

    void commit() override
    {
        const Failure failure = std::exchange(failNext, Failure::none);
        if (failure == Failure::refused)
            throw std::runtime_error("refused by the test");
        stored_.insert(stored_.end(), pending_.begin(), pending_.end());
        if (failure == Failure::lostAfterStoring)
            throw TableUnreachable("the connection was lost during COMMIT");
    }

    void rollback() noexcept override { pending_.clear(); }
    void eraseAddresses(std::int64_t) override {}

    // The reads as the real tables answer them: in the order of all scores
    // (attempts, seconds, id), within the range, at most `limit`.
    std::vector<StoredScore> best(std::size_t limit, std::optional<std::int64_t> sinceMs) override
    {
        return bestWhere(limit, [&](const StoredScore &row) { return !sinceMs || row.acceptedAtMs >= *sinceMs; });
    }
    std::vector<StoredScore> bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs) override
    {
        return bestWhere(limit, [&](const StoredScore &row) {
            return row.acceptedAtMs >= fromMs && row.acceptedAtMs < untilMs;
        });
    }
    std::vector<StoredScore> around(std::int64_t id, std::size_t each) override
    {
        const auto all = bestWhere(stored_.size(), [](const StoredScore &) { return true; });
        const auto me = std::find_if(all.begin(), all.end(), [&](const StoredScore &row) { return row.id == id; });
        if (me == all.end())
            return {};
        const auto from = me - std::min<std::ptrdiff_t>(me - all.begin(), static_cast<std::ptrdiff_t>(each));
        const auto to = me + std::min<std::ptrdiff_t>(all.end() - me - 1, static_cast<std::ptrdiff_t>(each)) + 1;
        return {from, to};
    }
    std::optional<std::int64_t> latestBefore(std::int64_t untilMs) override
    {
        std::optional<std::int64_t> latest;
        for (const auto &row : stored_) {
            if (row.acceptedAtMs < untilMs && (!latest || row.acceptedAtMs > *latest))
                latest = row.acceptedAtMs;
        }
        return latest;
    }
    std::vector<PlayCount> playCounts() override
    {
        ++countsAsked;
        if (whileCounting.before)
            std::exchange(whileCounting.before, {})();
        std::map<std::pair<std::int32_t, std::int32_t>, PlayCount> counts;
        for (const auto &row : stored_) {
            PlayCount &count = counts[{row.attempts, row.seconds / 60}];
            count = {row.attempts, row.seconds / 60, count.count + 1, std::max(count.lastId, row.id)};
        }
        if (whileCounting.after)
            std::exchange(whileCounting.after, {})();
        std::vector<PlayCount> found;
        for (const auto &[key, count] : counts)
            found.push_back(count);
        return found;
    }
    std::vector<PlayerCount> playersSince(const std::vector<std::int64_t> &fromMs) override
    {
        return std::vector<PlayerCount>(fromMs.size());
    }
    bool healthy() override { return true; }
    void abandonWaits() override {}

    bool follow(std::function<void(const StoredScore &)> heard, std::function<void()> lostTrack) override
    {
        heard_ = std::move(heard);
        lostTrack_ = std::move(lostTrack);
        return true;
    }

    // What the feed of a shared table would bring.
    void hear(const StoredScore &score) { heard_(score); }
    void loseTrack() { lostTrack_(); }
    // A score another writer stored.
    StoredScore storeElsewhere(std::int32_t attempts)
    {
        stored_.push_back({++lastId_, "Anderswo", attempts, 60, 0});
        return stored_.back();
    }
    const std::vector<StoredScore> &stored() const { return stored_; }

    Failure failNext = Failure::none;
    std::atomic<int> countsAsked{0};
    // What happens once while the chart's counts are read: before the query
    // sees the rows, or after.
    struct {
        std::function<void()> before;
        std::function<void()> after;
    } whileCounting;

private:
    std::vector<StoredScore> bestWhere(std::size_t limit, const std::function<bool(const StoredScore &)> &within) const
    {
        std::vector<StoredScore> found;
        std::copy_if(stored_.begin(), stored_.end(), std::back_inserter(found), within);
        std::sort(found.begin(), found.end(), [](const StoredScore &a, const StoredScore &b) {
            return std::tie(a.attempts, a.seconds, a.id) < std::tie(b.attempts, b.seconds, b.id);
        });
        if (found.size() > limit)
            found.resize(limit);
        return found;
    }

    std::vector<StoredScore> stored_;
    std::vector<StoredScore> pending_;
    std::int64_t lastId_ = 0;
    std::function<void(const StoredScore &)> heard_;
    std::function<void()> lostTrack_;
};

class ScoreLedgerTest : public ::testing::Test {
protected:
    ScoreLedgerTest()
    {
        auto fake = std::make_unique<FakeTable>();
        table = fake.get();
        StoreOptions options;
        options.now = [] { return std::int64_t{1'700'000'000'000}; };
        ledger = std::make_unique<ScoreLedger>(std::move(fake), options);
        ledger->subscribe({[this](const StoredScore &score) { record("announced " + score.name); },
                           [this] { record("lost track"); }});
    }

    // The posts in one batch, committed with `failure`: the writer is held
    // in the answer of a first post until they are all queued.
    std::vector<SubmitResult> postTogether(const std::vector<Submission> &posts, FakeTable::Failure failure)
    {
        std::promise<void> entered, queued;
        auto released = queued.get_future().share();
        ledger->submit({"Opener", 99, 999}, [&entered, released](SubmitResult) {
            entered.set_value();
            released.wait();
        });
        entered.get_future().wait();
        table->failNext = failure;
        std::vector<std::promise<SubmitResult>> answers(posts.size());
        for (std::size_t i = 0; i < posts.size(); ++i)
            ledger->submit(posts[i], [&answers, i](SubmitResult r) { answers[i].set_value(std::move(r)); });
        queued.set_value();
        std::vector<SubmitResult> results;
        for (auto &answer : answers)
            results.push_back(answer.get_future().get());
        return results;
    }

    Placement post(Submission submission)
    {
        std::promise<SubmitResult> done;
        ledger->submit(std::move(submission), [&](SubmitResult r) {
            record("answered");
            done.set_value(std::move(r));
        });
        auto result = done.get_future().get();
        if (const auto *failure = std::get_if<StoreFailure>(&result)) {
            ADD_FAILURE() << failure->reason;
            return {};
        }
        return std::get<Placement>(result);
    }

    void record(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }

    std::vector<std::string> takeEvents()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    FakeTable *table = nullptr;
    std::unique_ptr<ScoreLedger> ledger;
    std::mutex mutex;
    std::vector<std::string> events;
};

} // namespace

// A batch that does not commit leaves nothing in the ranks or the count, and
// the ledger is unhealthy until a batch commits again; a commit whose answer
// was lost is counted once the table shows its rows, and heard of then.
TEST_F(ScoreLedgerTest, aBatchThatDoesNotCommitIsTakenBackOut)
{
    post({"Erster", 40, 60});
    takeEvents();
    for (const auto &result : postTogether({{"A", 30, 60}, {"B", 31, 60}, {"C", 32, 60}}, FakeTable::Failure::refused))
        EXPECT_TRUE(std::holds_alternative<StoreFailure>(result));
    EXPECT_FALSE(ledger->healthy());
    EXPECT_EQ(ledger->count(), 2u);  // the opener and the first
    const Placement next = post({"Danach", 35, 60});
    EXPECT_EQ(next.rank, 1u);
    EXPECT_EQ(next.count, 3u);
    EXPECT_TRUE(ledger->healthy());

    const auto lost = postTogether({{"Verloren", 20, 60}}, FakeTable::Failure::lostAfterStoring);
    ASSERT_TRUE(std::holds_alternative<StoreFailure>(lost.at(0)));
    EXPECT_TRUE(ledger->healthy());  // the database went away; it did not refuse
    EXPECT_EQ(ledger->count(), 4u);  // the opener; "Verloren" is not known yet
    const Placement later = post({"Später", 36, 60});
    EXPECT_EQ(later.count, 6u);      // "Verloren" came to light in the catch-up
    EXPECT_EQ(later.rank, 3u);       // behind "Verloren" and "Danach"
    // Not announced by the writer, as its post failed: the feed brings it.
    for (const auto &score : table->stored())
        if (score.name == "Verloren")
            table->hear(score);
    const auto heard = takeEvents();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "announced Verloren"), 1);
}

// Every committed score reaches the subscribers once: the ledger's own before
// its post is answered (the page shows it to whoever reads the answer), not
// again when the shared table's feed brings it back; other writers' scores
// as they are heard.
TEST_F(ScoreLedgerTest, everyScoreIsAnnouncedOnce)
{
    const Placement own = post({"Eigen", 40, 60});
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"announced Eigen", "answered"}));
    table->hear(own.score);
    EXPECT_TRUE(takeEvents().empty());

    const StoredScore other = table->storeElsewhere(30);
    table->hear(other);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"announced Anderswo"}));
    EXPECT_EQ(post({"Zweiter", 35, 60}).rank, 2u);  // the other writer's score counts
    takeEvents();

    table->loseTrack();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"lost track"}));
}

// The feed says it starts hearing only after its LISTEN: a score committed in
// between echoes, and is still announced once (the chart counted it twice).
TEST_F(ScoreLedgerTest, aScoreCommittedWhileTheFeedStartsIsAnnouncedOnce)
{
    const Placement own = post({"Eigen", 40, 60});
    takeEvents();
    table->loseTrack();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"lost track"}));
    table->hear(own.score);
    EXPECT_TRUE(takeEvents().empty());
}

// A score committed while the top lists are read anew is counted once in the
// chart, whether the read's count came before its commit or after.
TEST(TopBoardReadTest, aScoreCommittedDuringTheReadIsCountedOnce)
{
    for (const bool committedAfterTheCount : {false, true}) {
        SCOPED_TRACE(committedAfterTheCount ? "committed after the count" : "committed before the count");
        auto fake = std::make_unique<FakeTable>();
        FakeTable &table = *fake;
        StoreOptions options;
        options.now = [] { return std::int64_t{1'700'000'000'000}; };
        ScoreLedger ledger(std::move(fake), options);
        table.storeElsewhere(40);
        TopBoard board(ledger, options.now);
        ledger.subscribe({[&board](const StoredScore &score) { board.noteAccepted(score); },
                          [&board] { board.invalidate(); }});

        auto commitAnother = [&table] { table.hear(table.storeElsewhere(80)); };
        (committedAfterTheCount ? table.whileCounting.after : table.whileCounting.before) = commitAnother;
        table.loseTrack();
        // One reader reads after the other: once a third read has begun, the
        // second one's lists are in place.
        ASSERT_TRUE(eventually([&] { return table.countsAsked >= 2; }));
        table.loseTrack();
        ASSERT_TRUE(eventually([&] { return table.countsAsked >= 3; }));

        PlayBands expected;
        expected.add(40, 1);
        expected.add(80, 1);
        EXPECT_NE(board.page()->body.find(scoreChartHtml(expected)), std::string::npos);
    }
}
