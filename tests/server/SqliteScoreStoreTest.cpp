/*
 * Tests the SQLite score store through its public calls, on a real file in a temporary folder. The
 * fixture opens stores on one path, supplies their clock and counts their commits, so a test can
 * move time by hand and reopen the same file. Posts go in through submit(), which answers by
 * callback; submitAndWait() and placed() turn that into a plain call. Where the file itself
 * matters, a test opens it with SqliteDatabase, to look at what was written or to prepare a state
 * the store must cope with.
 */
#include "SqliteScoreStore.h"

#include "Sqlite.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A store on a file of its own, on a clock the test moves.
class SqliteScoreStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<SqliteScoreStore> open()
    {
        StoreOptions options;
        options.duplicateWindow = 10min;
        // Both functions refer to the fixture's members, so a store must not outlive the test that
        // opened it.
        options.now = [this] { return now.load(); };
        options.onCommit = [this](std::chrono::nanoseconds, std::size_t posts) {
            ++commits;
            committedPosts += posts;
        };
        return std::make_unique<SqliteScoreStore>(path, options);
    }

    static SubmitResult submitAndWait(ScoreStore &store, Submission submission)
    {
        // The promise lives on this stack frame and the callback refers to it, so the function
        // waits for the answer before it returns. A store that never called back would block the
        // test for good, which is why even a refused post needs an answer.
        std::promise<SubmitResult> result;
        store.submit(std::move(submission), [&](SubmitResult r) { result.set_value(std::move(r)); });
        return result.get_future().get();
    }

    static Placement placed(ScoreStore &store, const std::string &name, std::int32_t attempts, std::int32_t seconds)
    {
        auto result = submitAndWait(store, {name, attempts, seconds});
        // Reports the store's reason first; std::get then throws on a failure, which ends the test
        // instead of going on with a made-up placement.
        if (const auto *failure = std::get_if<StoreFailure>(&result))
            ADD_FAILURE() << failure->reason;
        return std::get<Placement>(result);
    }

    TempFolder folder;
    // Uses folder, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    std::string path = folder.file("scores.sqlite");
    // Milliseconds, as the tests add millisecond counts to it. It stands still until a test moves
    // it.
    std::atomic<std::int64_t> now{1'700'000'000'000};
    std::atomic<int> commits{0};
    std::atomic<std::size_t> committedPosts{0};
};

} // namespace

TEST_F(SqliteScoreStoreTest, ranksByAttemptsThenSecondsThenArrival)
{
    // Rank and count are those at the moment of posting. C with 94 seconds goes ahead of A and B
    // and gets rank 1 of 3; E is the quickest but has the most attempts, so it comes last.
    auto store = open();
    const struct {
        const char *name;
        std::int32_t attempts, seconds;
        std::uint64_t rank, count;
    } posts[] = {
        {"A", 40, 95, 1, 1},
        {"B", 40, 95, 2, 2},  // equal: after the earlier one
        {"C", 40, 94, 1, 3},
        {"D", 30, 500, 1, 4},
        {"E", 41, 10, 5, 5},
    };
    for (const auto &post : posts) {
        const Placement placement = placed(*store, post.name, post.attempts, post.seconds);
        EXPECT_EQ(placement.rank, post.rank) << post.name;
        EXPECT_EQ(placement.count, post.count) << post.name;
        EXPECT_FALSE(placement.duplicate);
    }
    std::vector<std::string> order;
    for (const auto &score : store->best(10, std::nullopt))
        order.push_back(score.name);
    EXPECT_EQ(order, (std::vector<std::string>{"D", "C", "A", "B", "E"}));
    EXPECT_EQ(store->count(), 5u);
}

TEST_F(SqliteScoreStoreTest, duplicateWithinTheWindowIsAnsweredLikeTheFirstAndStoredOnce)
{
    auto store = open();
    const Placement first = placed(*store, "Max", 40, 95);
    // Pushes the first score down to rank 2 of 2. The repeated post must still be told 1 of 1, the
    // answer the first one got.
    placed(*store, "Better", 30, 95);
    // 599,999 ms after the first post, the last millisecond inside the ten minutes.
    now += (10min - 1ms).count();
    const Placement again = placed(*store, "Max", 40, 95);
    EXPECT_TRUE(again.duplicate);
    EXPECT_EQ(again.rank, first.rank);
    EXPECT_EQ(again.count, first.count);
    EXPECT_EQ(again.score, first.score);
    EXPECT_EQ(store->count(), 2u);

    EXPECT_FALSE(placed(*store, "Max ", 40, 95).duplicate);  // another name
    EXPECT_FALSE(placed(*store, "Max", 40, 96).duplicate);   // another time
    // Now 600,001 ms after the first post but only 2 ms after the repeated one. That the next post
    // is stored shows the window runs from the stored score and is not extended by a duplicate.
    now += (1ms).count() + 1;                                // the window has passed
    const Placement later = placed(*store, "Max", 40, 95);
    EXPECT_FALSE(later.duplicate);
    // Max, Better, the name with a blank, the 96 seconds and this one make five; the duplicate is
    // not among them.
    EXPECT_EQ(later.count, 5u);
}

TEST_F(SqliteScoreStoreTest, concurrentPostsShareCommitsAndGetConsistentRanks)
{
    auto store = open();
    constexpr int Threads = 8, PerThread = 100;
    std::mutex mutex;
    std::vector<Placement> placements;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::future<SubmitResult>> results;
            std::vector<std::shared_ptr<std::promise<SubmitResult>>> promises;
            // Each thread hands in all its posts before it waits for an answer, so that many are
            // queued together and can share a commit.
            for (int i = 0; i < PerThread; ++i) {
                auto promise = std::make_shared<std::promise<SubmitResult>>();
                results.push_back(promise->get_future());
                // The names are unique, so no post counts as a duplicate. Attempts run from 27 to
                // 39 and seconds from 10 to 14, at most 65 pairs for 800 posts, which makes many
                // ties.
                store->submit({"P" + std::to_string(t) + "-" + std::to_string(i), 27 + (i * 7 + t) % 13, 10 + i % 5},
                              [promise](SubmitResult r) { promise->set_value(std::move(r)); });
            }
            for (auto &result : results) {
                auto r = result.get();
                std::lock_guard lock(mutex);
                placements.push_back(std::get<Placement>(r));
            }
        });
    for (auto &thread : threads)
        thread.join();

    ASSERT_EQ(placements.size(), std::size_t{Threads * PerThread});
    EXPECT_LT(commits.load(), Threads * PerThread);  // posts that wait together share a commit
    EXPECT_EQ(committedPosts.load(), std::size_t{Threads * PerThread});
    // Each rank counts exactly the scores accepted before it that are as good or better.
    std::sort(placements.begin(), placements.end(), [](auto &a, auto &b) { return a.score.id < b.score.id; });
    // After sorting by id the index is the order of acceptance, so the scores before i are those
    // that were there when post i was ranked.
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const auto &score = placements[i].score;
        std::uint64_t better = 0;
        for (std::size_t j = 0; j < i; ++j) {
            const auto &other = placements[j].score;
            // Compared with <=, not <, because an equal score that came earlier keeps its place
            // ahead.
            better += std::tie(other.attempts, other.seconds) <= std::tie(score.attempts, score.seconds);
        }
        ASSERT_EQ(placements[i].rank, better + 1) << i;
        ASSERT_EQ(placements[i].count, i + 1);
    }
}

TEST_F(SqliteScoreStoreTest, reopeningKeepsScoresRanksAndTheMonth)
{
    {
        auto store = open();
        placed(*store, "Old", 30, 50);
        // The 64-bit type comes first in the product, since 40 days are 3,456,000,000 ms, more
        // than an int holds.
        now += std::int64_t{40} * 24 * 3600 * 1000;
        placed(*store, "New", 35, 50);
    }
    auto store = open();
    EXPECT_EQ(store->count(), 2u);
    // 33 attempts lie between the 30 and the 35 already in the file, so rank 2 shows that the
    // reopened store ranks against the old scores.
    EXPECT_EQ(placed(*store, "Third", 33, 50).rank, 2u);
    // Asks for scores from one second ago onwards. New and Third carry the present clock value,
    // while Old is 40 days back and drops out, although it is still first in the list without a
    // limit in time.
    const auto month = store->best(10, now - 1000);
    ASSERT_EQ(month.size(), 2u);
    EXPECT_EQ(month[0].name, "Third");
    EXPECT_EQ(month[1].name, "New");
    EXPECT_EQ(store->best(1, std::nullopt).at(0).name, "Old");
}

TEST_F(SqliteScoreStoreTest, namesKeepEveryWindows1252Character)
{
    // The bytes stand for ö, the euro sign, a no-break space and ÿ. The blanks at both ends and
    // the markup characters must come back unchanged as well.
    const std::string name = " J\xF6rg \x80\xA0\xFF <&> ";
    {
        auto store = open();
        placed(*store, name, 40, 95);
    }
    // The store is a temporary and is closed at the end of this statement, before the file is
    // opened directly.
    EXPECT_EQ(open()->best(1, std::nullopt).at(0).name, name);
    // Other tools read UTF-8 text.
    SqliteDatabase db(path, false);
    auto row = db.prepare("SELECT name FROM scores");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.text(0), " J\xC3\xB6rg \xE2\x82\xAC\xC2\xA0\xC3\xBF <&> ");
}

TEST_F(SqliteScoreStoreTest, aFailedCommitIsReportedAndCountsForNothing)
{
    auto store = open();
    {
        // The trigger makes SQLite refuse just this one name. The second connection is closed by
        // the end of the block, before the store writes again.
        SqliteDatabase db(path, false);
        db.execute("CREATE TRIGGER refuse BEFORE INSERT ON scores WHEN NEW.name = 'Fehler' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }
    const SubmitResult failed = submitAndWait(*store, {"Fehler", 30, 95});
    ASSERT_TRUE(std::holds_alternative<StoreFailure>(failed));
    EXPECT_FALSE(store->healthy());
    const Placement next = placed(*store, "Gut", 40, 95);
    // With its 30 attempts the refused post would have ranked first, so 1 of 1 shows that it left
    // no trace in the ranks or the count. The successful commit also makes the store healthy
    // again.
    EXPECT_EQ(next.rank, 1u);
    EXPECT_EQ(next.count, 1u);
    EXPECT_TRUE(store->healthy());
    EXPECT_EQ(store->count(), 1u);
}

TEST_F(SqliteScoreStoreTest, closeCommitsWhatIsQueuedAndRefusesTheRest)
{
    auto store = open();
    std::atomic<int> stored{0};
    for (int i = 0; i < 200; ++i)
        store->submit({"Q" + std::to_string(i), 40, 95}, [&](SubmitResult r) {
            stored += std::holds_alternative<Placement>(r);
        });
    // The number is checked right after close() without further waiting, so close() may return
    // only when the callbacks of the queued posts have run.
    store->close();
    EXPECT_EQ(stored.load(), 200);
    const SubmitResult late = submitAndWait(*store, {"Late", 40, 95});
    EXPECT_TRUE(std::holds_alternative<StoreFailure>(late));
    store.reset();
    EXPECT_EQ(open()->count(), 200u);
}

TEST_F(SqliteScoreStoreTest, migratesAnEmptyFileAndRefusesANewerSchema)
{
    {
        SqliteDatabase db(path, true);  // an empty file: version 0
    }
    // Opening brings the empty file to the current schema, and reset() closes it again before it
    // is inspected.
    open().reset();
    {
        SqliteDatabase db(path, false);
        auto version = db.prepare("PRAGMA user_version");
        version.step();
        EXPECT_EQ(version.integer(0), SqliteScoreStore::schemaVersion());
        auto mode = db.prepare("PRAGMA journal_mode");
        mode.step();
        EXPECT_EQ(mode.text(0), "wal");
        db.execute(("PRAGMA user_version = " + std::to_string(SqliteScoreStore::schemaVersion() + 1)).c_str());
    }
    try {
        open();
        FAIL() << "a newer schema was opened";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
    }
}

TEST_F(SqliteScoreStoreTest, aFileThatIsNoDatabaseIsRefused)
{
    {
        std::FILE *file = std::fopen(path.c_str(), "w");
        std::fputs("no database here, just text that is long enough to be read as a header page\n", file);
        std::fclose(file);
    }
    EXPECT_THROW(open(), std::runtime_error);
    // SQLite can create a missing file but not the folders above it, so this path cannot be
    // opened.
    EXPECT_THROW(std::make_unique<SqliteScoreStore>(folder.file("missing/folder/scores.sqlite"), StoreOptions{}),
                 std::runtime_error);
}
