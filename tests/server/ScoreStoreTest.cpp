// The ledger over each table, SQLite and PostgreSQL, held to the same cases;
// then what only a shared database has: two instances on it at once. The PostgreSQL cases
// need the server that tests/support/with-postgres starts (DUPLORA_TEST_POSTGRES
// names it); without one they fail, they do not skip.
#include "Eventually.h"
#include "Postgres.h"
#include "PostgresScoreAdmin.h"
#include "PostgresScoreTable.h"
#include "ScoreLedger.h"
#include "Sqlite.h"
#include "SqliteScoreAdmin.h"
#include "SqliteScoreTable.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

using namespace duplora::scores;

namespace {

using namespace std::chrono_literals;

enum class Backend { sqlite, postgresql };

std::string adminUri()
{
    const char *uri = std::getenv("DUPLORA_TEST_POSTGRES");
    if (!uri || !*uri)
        throw std::runtime_error("DUPLORA_TEST_POSTGRES is not set: run the test through tests/support/with-postgres");
    return uri;
}

// A database of its own for each test, on the server with-postgres started.
class PostgresDatabase {
public:
    PostgresDatabase()
    {
        static std::atomic<int> next{0};
        name_ = "store_test_" + std::to_string(::getpid()) + "_" + std::to_string(next++);
        const std::string admin = adminUri();
        PgConnection(admin, 10s).exec("CREATE DATABASE " + name_);
        const auto path = admin.find("/postgres?");
        if (path == std::string::npos)
            throw std::runtime_error("DUPLORA_TEST_POSTGRES must name the database postgres");
        uri_ = admin.substr(0, path) + "/" + name_ + admin.substr(path + 9);
    }
    ~PostgresDatabase()
    {
        try {
            PgConnection(adminUri(), 10s).exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (const std::exception &) {
        }
    }
    const std::string &uri() const { return uri_; }

private:
    std::string name_;
    std::string uri_;
};

class ScoreStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    ScoreStoreTest()
    {
        if (GetParam() == Backend::postgresql)
            postgres = std::make_unique<PostgresDatabase>();
    }

    StoreOptions options()
    {
        StoreOptions options;
        options.duplicateWindow = duplicateWindow;
        options.keepAddresses = keepAddresses;
        options.now = [this] { return now.load(); };
        options.onCommit = [this](std::chrono::nanoseconds, std::size_t posts) {
            ++commits;
            committedPosts += posts;
        };
        return options;
    }

    std::unique_ptr<ScoreLedger> open()
    {
        if (GetParam() == Backend::sqlite)
            return std::make_unique<ScoreLedger>(std::make_unique<SqliteScoreTable>(path), options());
        return std::make_unique<ScoreLedger>(std::make_unique<PostgresScoreTable>(postgres->uri()), options());
    }

    // The operator's access, beside the ledger.
    std::unique_ptr<ScoreAdmin> admin()
    {
        if (GetParam() == Backend::sqlite)
            return std::make_unique<SqliteScoreAdmin>(path);
        return std::make_unique<PostgresScoreAdmin>(postgres->uri());
    }

    // Runs SQL on the database directly, as another program would.
    void execute(const std::string &sql)
    {
        if (GetParam() == Backend::sqlite) {
            SqliteDatabase(path, false).execute(sql.c_str());
        } else {
            PgConnection(postgres->uri(), 10s).execScript(sql);
        }
    }

    // The stored names as other tools read them: UTF-8 text.
    std::vector<std::string> storedNamesAsText()
    {
        std::vector<std::string> names;
        if (GetParam() == Backend::sqlite) {
            SqliteDatabase db(path, false);
            auto row = db.prepare("SELECT name FROM scores ORDER BY id");
            while (row.step())
                names.push_back(row.text(0));
        } else {
            const auto rows = PgConnection(postgres->uri(), 10s).exec("SELECT name FROM scores ORDER BY id");
            for (int i = 0; i < rows.rows(); ++i)
                names.emplace_back(rows.text(i, 0));
        }
        return names;
    }

    void setSchemaVersion(int version)
    {
        if (GetParam() == Backend::sqlite)
            execute("PRAGMA user_version = " + std::to_string(version));
        else
            execute("UPDATE schema_version SET version = " + std::to_string(version));
    }

    int schemaVersion() const
    {
        return GetParam() == Backend::sqlite ? SqliteScoreTable::schemaVersion() : PostgresScoreTable::schemaVersion();
    }

    static SubmitResult submitAndWait(ScoreLedger &store, Submission submission)
    {
        std::promise<SubmitResult> result;
        store.submit(std::move(submission), [&](SubmitResult r) { result.set_value(std::move(r)); });
        return result.get_future().get();
    }

    static Placement placed(ScoreLedger &store, const std::string &name, std::int32_t attempts, std::int32_t seconds)
    {
        auto result = submitAndWait(store, {name, attempts, seconds});
        if (const auto *failure = std::get_if<StoreFailure>(&result)) {
            ADD_FAILURE() << failure->reason;
            return {};
        }
        return std::get<Placement>(result);
    }

    TempFolder folder;
    std::string path = folder.file("scores.sqlite");
    std::unique_ptr<PostgresDatabase> postgres;
    std::chrono::milliseconds duplicateWindow = 10min;
    std::optional<std::chrono::milliseconds> keepAddresses;
    std::atomic<std::int64_t> now{1'700'000'000'000};
    std::atomic<int> commits{0};
    std::atomic<std::size_t> committedPosts{0};
};

// Posts from several threads at once, `perThread` each; their placements.
std::vector<Placement> postConcurrently(const std::vector<ScoreLedger *> &stores, int threads, int perThread)
{
    std::mutex mutex;
    std::vector<Placement> placements;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ScoreLedger &store = *stores[static_cast<std::size_t>(t) % stores.size()];
            std::vector<std::future<SubmitResult>> results;
            for (int i = 0; i < perThread; ++i) {
                auto promise = std::make_shared<std::promise<SubmitResult>>();
                results.push_back(promise->get_future());
                store.submit({"P" + std::to_string(t) + "-" + std::to_string(i), 27 + (i * 7 + t) % 13, 10 + i % 5},
                             [promise](SubmitResult r) { promise->set_value(std::move(r)); });
            }
            for (auto &result : results) {
                auto r = result.get();
                std::lock_guard lock(mutex);
                if (const auto *placement = std::get_if<Placement>(&r))
                    placements.push_back(*placement);
                else
                    ADD_FAILURE() << std::get<StoreFailure>(r).reason;
            }
        });
    for (auto &worker : workers)
        worker.join();
    return placements;
}

// Each rank counts exactly the scores accepted before it that are better (an
// equal one shares the place), and each count the scores accepted before it
// and itself.
void expectConsistentRanks(std::vector<Placement> placements)
{
    std::sort(placements.begin(), placements.end(), [](auto &a, auto &b) { return a.score.id < b.score.id; });
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const auto &score = placements[i].score;
        std::uint64_t better = 0;
        for (std::size_t j = 0; j < i; ++j) {
            const auto &other = placements[j].score;
            better += std::tie(other.attempts, other.seconds) < std::tie(score.attempts, score.seconds);
        }
        ASSERT_EQ(placements[i].rank, better + 1) << i;
        ASSERT_EQ(placements[i].count, i + 1) << i;
    }
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, ScoreStoreTest, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto &testCase) { return testCase.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

TEST_P(ScoreStoreTest, ranksByAttemptsThenSecondsAndTiesShareAPlace)
{
    auto store = open();
    const struct {
        const char *name;
        std::int32_t attempts, seconds;
        std::uint64_t rank, count;
    } posts[] = {
        {"A", 40, 95, 1, 1},
        {"B", 40, 95, 1, 2},  // equal: the same place, listed after the earlier one
        {"C", 40, 94, 1, 3},
        {"D", 30, 500, 1, 4},
        {"E", 41, 10, 5, 5},
        {"F", 40, 95, 3, 6},  // equal to A and B, behind C and D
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
    EXPECT_EQ(order, (std::vector<std::string>{"D", "C", "A", "B", "F", "E"}));
    EXPECT_EQ(store->count(), 6u);
}

// A score's page: the score among up to `each` neighbours on either side, in
// the order of all scores (ties by arrival), fewer at either end; nothing for
// an id no score has.
TEST_P(ScoreStoreTest, aScoreIsFoundAmongItsNeighbours)
{
    auto store = open();
    // In the order of all scores: A B C D E F G (B and C equal, B first).
    std::map<std::string, std::int64_t> ids;
    for (const auto &[name, attempts, seconds] : std::vector<std::tuple<std::string, int, int>>{
             {"D", 41, 10}, {"B", 40, 95}, {"G", 60, 10}, {"A", 30, 500}, {"C", 40, 95}, {"F", 50, 5}, {"E", 41, 11}})
        ids[name] = placed(*store, name, attempts, seconds).score.id;
    const auto names = [](const std::vector<StoredScore> &scores) {
        std::string found;
        for (const auto &score : scores)
            found += score.name;
        return found;
    };
    const struct {
        const char *of;
        std::size_t each;
        const char *found;
    } cases[] = {
        {"D", 2, "BCDEF"}, {"A", 2, "ABC"}, {"G", 2, "EFG"}, {"C", 1, "BCD"}, {"B", 1, "ABC"}, {"D", 0, "D"},
        {"D", 10, "ABCDEFG"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(store->around(ids[c.of], c.each)), c.found) << c.of << " " << c.each;
    const auto one = store->around(ids["E"], 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].attempts, 41);
    EXPECT_EQ(one[0].seconds, 11);
    EXPECT_EQ(one[0].acceptedAtMs, now.load());
    EXPECT_TRUE(store->around(ids["G"] + 1000, 5).empty());
    // Where each stands now: strictly better and strictly worse.
    const auto standings = store->standings({{40, 95}, {30, 500}, {60, 10}});
    EXPECT_EQ(standings[0].better, 1u);
    EXPECT_EQ(standings[0].worse, 4u);
    EXPECT_EQ(standings[1].better, 0u);
    EXPECT_EQ(standings[2].worse, 0u);
}

TEST_P(ScoreStoreTest, duplicateWithinTheWindowIsAnsweredLikeTheFirstAndStoredOnce)
{
    auto store = open();
    const Placement first = placed(*store, "Max", 40, 95);
    placed(*store, "Better", 30, 95);
    now += (10min - 1ms).count();
    const Placement again = placed(*store, "Max", 40, 95);
    EXPECT_TRUE(again.duplicate);
    EXPECT_EQ(again.rank, first.rank);
    EXPECT_EQ(again.count, first.count);
    EXPECT_EQ(again.score, first.score);
    EXPECT_EQ(store->count(), 2u);

    EXPECT_FALSE(placed(*store, "Maxi", 40, 95).duplicate);  // another name
    EXPECT_FALSE(placed(*store, "Max", 40, 96).duplicate);   // another time
    now += (1ms).count() + 1;                                // the window has passed
    const Placement later = placed(*store, "Max", 40, 95);
    EXPECT_FALSE(later.duplicate);
    EXPECT_EQ(later.count, 5u);
}

// Names are stored and compared as the lists show them: blanks at either end,
// no-break spaces and soft hyphens do not make another player.
TEST_P(ScoreStoreTest, blanksAroundANameDoNotSidestepTheDuplicateRule)
{
    auto store = open();
    const Placement first = placed(*store, "Replay" + std::string(3900, ' '), 40, 95);
    EXPECT_EQ(first.score.name, "Replay");
    for (const char *name : {"Replay ", " Replay", "  Replay  ", "Replay\xA0", "Rep\xADlay"}) {
        const Placement again = placed(*store, name, 40, 95);
        EXPECT_TRUE(again.duplicate) << '"' << name << '"';
        EXPECT_EQ(again.score.id, first.score.id) << '"' << name << '"';
        EXPECT_EQ(again.score.name, "Replay") << '"' << name << '"';
    }
    EXPECT_EQ(store->best(10, std::nullopt).at(0).name, "Replay");
    EXPECT_FALSE(placed(*store, "Re play", 40, 95).duplicate);
    // Waiting together in one batch, too.
    std::vector<std::future<SubmitResult>> results;
    for (const char *name : {"Chor", " Chor", "Chor "}) {
        auto promise = std::make_shared<std::promise<SubmitResult>>();
        results.push_back(promise->get_future());
        store->submit({name, 33, 44}, [promise](SubmitResult r) { promise->set_value(std::move(r)); });
    }
    std::set<std::int64_t> ids;
    for (auto &result : results)
        ids.insert(std::get<Placement>(result.get()).score.id);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(store->count(), 3u);
}

// A window of 0 turns the rule off: equal posts of the same moment, one after
// the other or waiting together, are each stored.
TEST_P(ScoreStoreTest, aWindowOfZeroStoresEveryPost)
{
    duplicateWindow = 0ms;
    auto store = open();
    EXPECT_FALSE(placed(*store, "Max", 40, 95).duplicate);
    EXPECT_FALSE(placed(*store, "Max", 40, 95).duplicate);
    std::vector<std::future<SubmitResult>> results;
    for (int i = 0; i < 5; ++i) {
        auto promise = std::make_shared<std::promise<SubmitResult>>();
        results.push_back(promise->get_future());
        store->submit({"Max", 40, 95}, [promise](SubmitResult r) { promise->set_value(std::move(r)); });
    }
    std::set<std::int64_t> ids;
    for (auto &result : results) {
        const auto placement = std::get<Placement>(result.get());
        EXPECT_FALSE(placement.duplicate);
        ids.insert(placement.score.id);
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(store->count(), 7u);
}

TEST_P(ScoreStoreTest, repeatsWaitingTogetherAreStoredOnce)
{
    auto store = open();
    std::vector<std::future<SubmitResult>> results;
    for (int i = 0; i < 50; ++i) {
        auto promise = std::make_shared<std::promise<SubmitResult>>();
        results.push_back(promise->get_future());
        store->submit({"Zwilling", 33, 44}, [promise](SubmitResult r) { promise->set_value(std::move(r)); });
    }
    std::set<std::int64_t> ids;
    int duplicates = 0;
    for (auto &result : results) {
        const auto placement = std::get<Placement>(result.get());
        ids.insert(placement.score.id);
        duplicates += placement.duplicate;
        EXPECT_EQ(placement.rank, 1u);
        EXPECT_EQ(placement.count, 1u);
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(duplicates, 49);
    EXPECT_EQ(storedNamesAsText().size(), 1u);
}

TEST_P(ScoreStoreTest, concurrentPostsShareCommitsAndGetConsistentRanks)
{
    auto store = open();
    constexpr int Threads = 8, PerThread = 100;
    const auto placements = postConcurrently({store.get()}, Threads, PerThread);
    ASSERT_EQ(placements.size(), std::size_t{Threads * PerThread});
    EXPECT_LT(commits.load(), Threads * PerThread);  // posts that wait together share a commit
    EXPECT_EQ(committedPosts.load(), std::size_t{Threads * PerThread});
    expectConsistentRanks(placements);
}

TEST_P(ScoreStoreTest, reopeningKeepsScoresRanksAndTheMonth)
{
    {
        auto store = open();
        placed(*store, "Old", 30, 50);
        now += std::int64_t{40} * 24 * 3600 * 1000;
        placed(*store, "New", 35, 50);
    }
    auto store = open();
    EXPECT_EQ(store->count(), 2u);
    EXPECT_EQ(placed(*store, "Third", 33, 50).rank, 2u);
    const auto month = store->best(10, now - 1000);
    ASSERT_EQ(month.size(), 2u);
    EXPECT_EQ(month[0].name, "Third");
    EXPECT_EQ(month[1].name, "New");
    EXPECT_EQ(store->best(1, std::nullopt).at(0).name, "Old");
}

TEST_P(ScoreStoreTest, hiddenScoresLeaveTheListsAndTheRanksUntilShownAgain)
{
    auto store = open();
    std::atomic<int> readsAsked{0};
    store->subscribe({[](const StoredScore &) {}, [&] { ++readsAsked; }});
    placed(*store, "Anna", 30, 50);
    const Placement rude = placed(*store, "R\xFCpel", 28, 50);
    placed(*store, "Carl", 35, 110);
    const auto names = [&] {
        std::vector<std::string> shown;
        for (const auto &score : store->best(10, std::nullopt))
            shown.push_back(score.name);
        return shown;
    };
    const int asked = readsAsked;
    auto operatorAccess = admin();
    const Moderation moderation{"operator", "rude", now};

    EXPECT_THROW(operatorAccess->hide({rude.score.id, 999999}, moderation), NoSuchScore);
    EXPECT_EQ(names(), (std::vector<std::string>{"R\xFCpel", "Anna", "Carl"})) << "a refused hide changes nothing";

    const auto hidden = operatorAccess->hide({rude.score.id}, moderation);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].hiddenBy, "operator");
    EXPECT_TRUE(operatorAccess->hide({rude.score.id}, moderation).empty()) << "hidden already";
    EXPECT_EQ(names(), (std::vector<std::string>{"Anna", "Carl"}));
    EXPECT_EQ(store->bestBetween(10, 0, now + 1).size(), 2u);
    std::uint64_t counted = 0;
    for (const auto &count : store->playCounts())
        counted += count.count;
    EXPECT_EQ(counted, 2u);
    EXPECT_TRUE(eventually([&] { return readsAsked > asked; })) << "the lists were not told to read anew";
    const Placement next = placed(*store, "Dora", 40, 50);
    EXPECT_EQ(std::pair(next.rank, next.count), std::pair(std::uint64_t{3}, std::uint64_t{3}));
    EXPECT_TRUE(placed(*store, "R\xFCpel", 28, 50).duplicate) << "a repeat of a hidden score stays a repeat";
    EXPECT_EQ(names().size(), 3u);

    ScoreFilter byName;
    byName.name = "R\xFCpel";
    const auto listed = operatorAccess->scores(byName);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].hiddenReason, "rude");

    ASSERT_EQ(operatorAccess->unhide({rude.score.id}).size(), 1u);
    EXPECT_EQ(names().front(), "R\xFCpel");
    const Placement last = placed(*store, "Emil", 41, 50);
    EXPECT_EQ(std::pair(last.rank, last.count), std::pair(std::uint64_t{5}, std::uint64_t{5}));
}

// The statistics' counts: each moment counts the shown scores from it on, and
// a name counts once however often it played.
TEST_P(ScoreStoreTest, playersSinceCountGamesAndNamesOfShownScores)
{
    auto store = open();
    const std::int64_t start = now;
    const auto at = [&](std::int64_t offset, const char *name, std::int32_t attempts) {
        now = start + offset;
        return placed(*store, name, attempts, 50);
    };
    at(0, "Anna", 30);
    at(1000, "Anna", 31);
    at(2000, "Bert", 32);
    const Placement rude = at(3000, "R\xFCpel", 33);
    admin()->hide({rude.score.id}, {"operator", "", now});
    using Counts = std::vector<PlayerCount>;
    EXPECT_EQ(store->playersSince({start + 1000, start, start + 2500, start + 5000}),
              (Counts{{2, 2}, {3, 2}, {0, 0}, {0, 0}}))
        << "in the order asked, the earliest not first; the hidden score not counted";
    EXPECT_TRUE(store->playersSince({}).empty());
}

// What a scrape shows of the database, read by the table itself: the hidden
// scores, the sizes, and on PostgreSQL each connection's state.
TEST_P(ScoreStoreTest, gaugesCountHiddenScoresAndTellTheDatabasesSize)
{
    std::int64_t rude = 0;
    {
        auto store = open();
        EXPECT_EQ(store->gauges().hiddenScores, std::optional<std::uint64_t>(0)) << "read once at the start";
        placed(*store, "Anna", 30, 50);
        rude = placed(*store, "R\xFCpel", 28, 50).score.id;
        admin()->hide({rude}, {"operator", "rude", now});
    }
    std::unique_ptr<ScoreTable> table;
    if (GetParam() == Backend::sqlite)
        table = std::make_unique<SqliteScoreTable>(path);
    else
        table = std::make_unique<PostgresScoreTable>(postgres->uri());
    const auto gauges = table->gauges();
    EXPECT_EQ(gauges.hiddenScores, std::optional<std::uint64_t>(1));
    admin()->unhide({rude});
    EXPECT_EQ(table->gauges().hiddenScores, std::optional<std::uint64_t>(0)) << "counted anew after a change";
    admin()->hide({rude}, {"operator", "again", now});
    EXPECT_EQ(table->gauges().hiddenScores, std::optional<std::uint64_t>(1));
    ASSERT_TRUE(gauges.databaseBytes);
    EXPECT_GT(*gauges.databaseBytes, 0u);
    if (GetParam() == Backend::sqlite) {
        EXPECT_EQ(*gauges.databaseBytes, std::filesystem::file_size(path));
        EXPECT_TRUE(gauges.walBytes);
        ASSERT_TRUE(gauges.freeBytes);
        EXPECT_GT(*gauges.freeBytes, 0u);
        EXPECT_LE(*gauges.freeBytes, std::filesystem::space(folder.file("")).capacity) << "the file's file system";
        EXPECT_TRUE(gauges.connections.empty());
        return;
    }
    using Connections = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(gauges.connections, (Connections{{"writer", true}, {"reader", true}, {"listener", false}}))
        << "no listener before follow()";
    table->follow([](const StoredScore &) {}, [] {});
    EXPECT_TRUE(eventually([&] { return table->gauges().connections.back().second; })) << "the listener is up";
    PgConnection(postgres->uri(), 10s)
        .exec("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
              "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    // The reader finds its connection gone when it reads the gauges, and a
    // later read connects anew; the listener connects anew on its own.
    EXPECT_FALSE(table->gauges().connections[1].second);
    EXPECT_TRUE(eventually([&] { return table->gauges().connections[1].second; }));
    table->stopFollowing();
}

TEST_P(ScoreStoreTest, addressesAreKeptForTheirTimeThenErased)
{
    keepAddresses = std::chrono::hours(24);
    auto store = open();
    const auto addressOf = [&](const std::string &name) {
        ScoreFilter filter;
        filter.name = name;
        return admin()->scores(filter).at(0).address;
    };
    const auto post = [&](const std::string &name, std::int32_t attempts, const std::string &address) {
        std::promise<SubmitResult> result;
        store->submit({name, attempts, 50, 0, address}, [&](SubmitResult r) { result.set_value(std::move(r)); });
        return std::get<Placement>(result.get_future().get());
    };
    post("Erster", 30, "192.0.2.7");
    EXPECT_EQ(addressOf("Erster"), "192.0.2.7");
    now += std::int64_t{24} * 3600 * 1000 + 60'000;
    const Placement second = post("Zweiter", 31, "2001:db8:1:2::/64");
    EXPECT_EQ(addressOf("Erster"), "") << "a day later the address is gone";
    EXPECT_EQ(addressOf("Zweiter"), "2001:db8:1:2::/64");
    ScoreFilter byAddress;
    byAddress.address = "2001:db8:1:2::/64";
    EXPECT_EQ(admin()->scores(byAddress).size(), 1u);
    // Erasing an address changes nothing the ranks count.
    EXPECT_EQ(std::pair(second.rank, second.count), std::pair(std::uint64_t{2}, std::uint64_t{2}));
    EXPECT_EQ(placed(*store, "Dritter", 29, 50).count, 3u);
    store.reset();

    keepAddresses = std::chrono::milliseconds(0);  // none kept from now on, and those kept erased
    store = open();
    post("Vierter", 32, "198.51.100.1");
    EXPECT_EQ(addressOf("Vierter"), "");
    EXPECT_EQ(addressOf("Zweiter"), "");
}

TEST_P(ScoreStoreTest, namesKeepEveryWindows1252Character)
{
    // (No-break spaces and soft hyphens are stored as shown: see the duplicate rule's test.)
    const std::string name = "J\xF6rg \x80\xA9\xFF <&> \"'\\{},";
    {
        auto store = open();
        placed(*store, name, 40, 95);
        EXPECT_TRUE(placed(*store, name, 40, 95).duplicate);
    }
    EXPECT_EQ(open()->best(1, std::nullopt).at(0).name, name);
    EXPECT_EQ(storedNamesAsText(),
              std::vector<std::string>{"J\xC3\xB6rg \xE2\x82\xAC\xC2\xA9\xC3\xBF <&> \"'\\{},"});
}

TEST_P(ScoreStoreTest, aFailedCommitIsReportedAndCountsForNothing)
{
    auto store = open();
    if (GetParam() == Backend::sqlite)
        execute("CREATE TRIGGER refuse BEFORE INSERT ON scores WHEN NEW.name = 'Fehler' "
                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    else
        execute("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "IF NEW.name = 'Fehler' THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$;"
                "CREATE TRIGGER refuse BEFORE INSERT ON scores FOR EACH ROW EXECUTE FUNCTION refuse()");
    const SubmitResult failed = submitAndWait(*store, {"Fehler", 30, 95});
    ASSERT_TRUE(std::holds_alternative<StoreFailure>(failed));
    EXPECT_FALSE(store->healthy());
    const Placement next = placed(*store, "Gut", 40, 95);
    EXPECT_EQ(next.rank, 1u);
    EXPECT_EQ(next.count, 1u);
    EXPECT_TRUE(store->healthy());
    EXPECT_EQ(store->count(), 1u);
}

TEST_P(ScoreStoreTest, closeCommitsWhatIsQueuedAndRefusesTheRest)
{
    auto store = open();
    std::atomic<int> stored{0};
    for (int i = 0; i < 200; ++i)
        store->submit({"Q" + std::to_string(i), 40, 95}, [&](SubmitResult r) {
            stored += std::holds_alternative<Placement>(r);
        });
    store->close();
    EXPECT_EQ(stored.load(), 200);
    const SubmitResult late = submitAndWait(*store, {"Late", 40, 95});
    EXPECT_TRUE(std::holds_alternative<StoreFailure>(late));
    store.reset();
    EXPECT_EQ(open()->count(), 200u);
}

TEST_P(ScoreStoreTest, migratesAnEmptyDatabaseAndRefusesANewerSchema)
{
    open().reset();
    setSchemaVersion(schemaVersion() + 1);
    try {
        open();
        FAIL() << "a newer schema was opened";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
    }
}

// A file of the schema before moderation (version 2, as the service wrote it)
// keeps its rows, ranks and answers; its scores can then be hidden.
TEST(SqliteScoreTable, aFileOfAnOlderSchemaKeepsItsRows)
{
    TempFolder folder;
    const std::string path = folder.file("scores.sqlite");
    {
        SqliteDatabase db(path, true);
        db.execute("CREATE TABLE scores (id INTEGER PRIMARY KEY, name TEXT NOT NULL, attempts INTEGER NOT NULL, "
                   "seconds INTEGER NOT NULL, accepted_at INTEGER NOT NULL, placed_rank INTEGER NOT NULL, "
                   "placed_count INTEGER NOT NULL);"
                   "CREATE INDEX scores_order ON scores (attempts, seconds, id);"
                   "CREATE INDEX scores_accepted ON scores (accepted_at);"
                   "CREATE INDEX scores_shown_duplicates ON scores (trim(name, ' '), attempts, seconds);"
                   "INSERT INTO scores VALUES (1, 'Alt', 30, 50, 1700000000000, 1, 1), (2, 'R\xC3\xBCpel', 28, 50, "
                   "1700000001000, 1, 2);"
                   "PRAGMA user_version = 2;");
    }
    StoreOptions options;
    options.now = [] { return std::int64_t{1'700'000'002'000}; };
    options.keepAddresses = std::chrono::hours(1);
    ScoreLedger store(std::make_unique<SqliteScoreTable>(path), options);
    EXPECT_EQ(store.count(), 2u);
    ASSERT_EQ(store.best(10, std::nullopt).size(), 2u);
    SqliteScoreAdmin(path).hide({2}, {"operator", "", 1'700'000'002'000});
    std::promise<SubmitResult> result;
    store.submit({"Neu", 29, 50}, [&](SubmitResult r) { result.set_value(std::move(r)); });
    const auto placement = std::get<Placement>(result.get_future().get());
    EXPECT_EQ(std::pair(placement.rank, placement.count), std::pair(std::uint64_t{1}, std::uint64_t{2}));
    EXPECT_EQ(store.best(1, std::nullopt).at(0).name, "Neu");
}

TEST(SqliteScoreTable, writesAheadAndRefusesAFileThatIsNoDatabase)
{
    TempFolder folder;
    const std::string path = folder.file("scores.sqlite");
    SqliteScoreTable(path).healthy();
    {
        SqliteDatabase db(path, false);
        auto mode = db.prepare("PRAGMA journal_mode");
        mode.step();
        EXPECT_EQ(mode.text(0), "wal");
    }
    const std::string text = folder.file("text.sqlite");
    {
        std::FILE *file = std::fopen(text.c_str(), "w");
        std::fputs("no database here, just text that is long enough to be read as a header page\n", file);
        std::fclose(file);
    }
    EXPECT_THROW(SqliteScoreTable{text}, std::runtime_error);
    EXPECT_THROW(SqliteScoreTable{folder.file("missing/folder/scores.sqlite")}, std::runtime_error);
}

// One service per file, by any path to it; and a file that is deleted or
// replaced under a running ledger takes no more posts.
TEST(SqliteScoreTable, oneTablePerFileAndTheFileMustStayInPlace)
{
    TempFolder folder;
    const std::string path = folder.file("scores.sqlite");
    const std::string link = folder.file("link.sqlite");
    auto first = std::make_unique<SqliteScoreTable>(path);
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    for (const auto &other : {path, link}) {
        try {
            SqliteScoreTable second(other);
            ADD_FAILURE() << "a second table opened " << other;
        } catch (const std::runtime_error &error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(other), std::string::npos) << message;
            EXPECT_NE(message.find("process " + std::to_string(::getpid())), std::string::npos) << message;
        }
    }
    ::unlink(link.c_str());
    first.reset();
    EXPECT_NO_THROW(SqliteScoreTable{path});  // the hold ends with the table

    const auto postTo = [](ScoreLedger &ledger) {
        std::promise<SubmitResult> result;
        ledger.submit({"Max", 40, 95}, [&](SubmitResult r) { result.set_value(std::move(r)); });
        return result.get_future().get();
    };
    const std::string replacement = folder.file("replacement.sqlite");
    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"deleted", [&] { ::unlink(path.c_str()); }},
        {"replaced", [&] {
             SqliteScoreTable{replacement}.healthy();
             ::rename(replacement.c_str(), path.c_str());
         }},
    };
    for (const auto &c : cases) {
        ::unlink(path.c_str());
        auto table = std::make_unique<SqliteScoreTable>(path);
        SqliteScoreTable &probe = *table;
        ScoreLedger ledger(std::move(table), StoreOptions{});
        EXPECT_TRUE(std::holds_alternative<Placement>(postTo(ledger))) << c.what;
        EXPECT_TRUE(ledger.healthy()) << c.what;
        c.change();
        EXPECT_FALSE(probe.healthy()) << c.what;
        EXPECT_TRUE(std::holds_alternative<StoreFailure>(postTo(ledger))) << c.what;
        EXPECT_FALSE(ledger.healthy()) << c.what;
    }
}

// --- Several instances on one PostgreSQL database.

class SharedPostgresTest : public ::testing::Test {
protected:
    std::unique_ptr<ScoreLedger> open(std::chrono::milliseconds window = 10min)
    {
        StoreOptions options;
        options.duplicateWindow = window;
        return std::make_unique<ScoreLedger>(std::make_unique<PostgresScoreTable>(database.uri()), options);
    }

    PostgresDatabase database;
};

TEST_F(SharedPostgresTest, twoInstancesRankAndCountTogether)
{
    auto a = open();
    auto b = open();
    const auto placements = postConcurrently({a.get(), b.get()}, 8, 60);
    ASSERT_EQ(placements.size(), 480u);
    expectConsistentRanks(placements);
    EXPECT_EQ(a->best(100, std::nullopt), b->best(100, std::nullopt));
}

TEST_F(SharedPostgresTest, aDuplicateIsRecognisedByTheOtherInstance)
{
    auto a = open();
    auto b = open();
    std::promise<SubmitResult> first, again;
    a->submit({"Anna", 31, 77}, [&](SubmitResult r) { first.set_value(std::move(r)); });
    const auto placement = std::get<Placement>(first.get_future().get());
    b->submit({"Anna", 31, 77}, [&](SubmitResult r) { again.set_value(std::move(r)); });
    const auto repeat = std::get<Placement>(again.get_future().get());
    EXPECT_TRUE(repeat.duplicate);
    EXPECT_EQ(repeat.score, placement.score);
    EXPECT_EQ(repeat.rank, placement.rank);
    EXPECT_EQ(repeat.count, placement.count);
    EXPECT_EQ(PgConnection(database.uri(), 10s).exec("SELECT count(*) FROM scores").integer(0, 0), 1);
}

namespace {

// What a subscriber of an instance hears of the scores stored.
struct Follower {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<StoredScore> heard;
    bool listening = false;

    void follow(ScoreLedger &store)
    {
        store.subscribe({[this](const StoredScore &score) {
                             std::lock_guard lock(mutex);
                             heard.push_back(score);
                             arrived.notify_all();
                         },
                         [this] {
                             std::lock_guard lock(mutex);
                             listening = true;  // the first LISTEN reports that the lists should be read anew
                             arrived.notify_all();
                         }});
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, 60s, [&] { return listening; }));
    }

    std::vector<StoredScore> waitForScores(std::size_t count)
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, 60s, [&] { return heard.size() >= count; }));
        return heard;
    }
};

Placement submitted(ScoreLedger &store, Submission submission)
{
    std::promise<SubmitResult> done;
    store.submit(std::move(submission), [&](SubmitResult r) { done.set_value(std::move(r)); });
    return std::get<Placement>(done.get_future().get());
}

} // namespace

// Each instance announces every new score exactly once, its own and the
// others': heard twice (its own coming back through the notification
// channel), a score would count twice in what the page shows of all scores.
TEST_F(SharedPostgresTest, eachInstanceAnnouncesEveryNewScoreOnce)
{
    auto a = open();
    auto b = open();
    Follower heardByA, heardByB;
    heardByA.follow(*a);
    heardByB.follow(*b);

    // Notifications come in the order of the commits: once an instance hears
    // the other's last score, the echo of its own earlier one would have come.
    const std::vector<StoredScore> scores = {
        submitted(*a, {"J\xF6rg <&> \x80 7", 29, 61}).score, submitted(*b, {"Berta", 33, 70}).score,
        submitted(*a, {"Cem", 35, 80}).score, submitted(*b, {"Dora", 37, 90}).score,
        submitted(*a, {"Emil", 39, 95}).score};
    const auto byId = [](std::vector<StoredScore> heard) {
        std::sort(heard.begin(), heard.end(), [](const auto &x, const auto &y) { return x.id < y.id; });
        return heard;
    };
    EXPECT_EQ(byId(heardByB.waitForScores(5)), scores);
    const auto last = submitted(*b, {"Fritz", 41, 99}).score;
    auto all = scores;
    all.push_back(last);
    EXPECT_EQ(byId(heardByA.waitForScores(6)), all);
}

TEST_F(SharedPostgresTest, scoresRemovedByHandAreNoLongerCounted)
{
    auto store = open();
    std::promise<SubmitResult> a, b, c;
    store->submit({"Eins", 30, 30}, [&](SubmitResult r) { a.set_value(std::move(r)); });
    store->submit({"Zwei", 31, 30}, [&](SubmitResult r) { b.set_value(std::move(r)); });
    a.get_future().get();
    b.get_future().get();
    PgConnection(database.uri(), 10s).exec("DELETE FROM scores WHERE name = 'Eins'");
    store->submit({"Drei", 32, 30}, [&](SubmitResult r) { c.set_value(std::move(r)); });
    const auto placement = std::get<Placement>(c.get_future().get());
    EXPECT_EQ(placement.rank, 2u);
    EXPECT_EQ(placement.count, 2u);
}

TEST_F(SharedPostgresTest, aLostConnectionIsReplacedWithoutLosingAPost)
{
    auto store = open();
    std::promise<SubmitResult> before, after;
    store->submit({"Vorher", 30, 30}, [&](SubmitResult r) { before.set_value(std::move(r)); });
    ASSERT_TRUE(std::holds_alternative<Placement>(before.get_future().get()));
    // The server ends every connection of the store, as a restart would.
    PgConnection(database.uri(), 10s)
        .exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
              "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    store->submit({"Nachher", 31, 30}, [&](SubmitResult r) { after.set_value(std::move(r)); });
    const auto result = after.get_future().get();
    ASSERT_TRUE(std::holds_alternative<Placement>(result)) << std::get<StoreFailure>(result).reason;
    EXPECT_EQ(std::get<Placement>(result).count, 2u);
    // The reader notices at a probe and connects anew at a later one.
    const auto patience = std::chrono::steady_clock::now() + 120s;
    while (!store->healthy() && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(store->healthy());
}

TEST(PostgresScoreTable, announcementsAreReadBackExactly)
{
    EXPECT_EQ(PostgresScoreTable::parseAnnouncement("7 33 75 1700000000000 4ac3b67267"),
              (StoredScore{7, "J\xF6rg", 33, 75, 1'700'000'000'000}));
    for (const char *bad : {"", "7 33 75", "7 33 75 1 4ac3b6726", "7 -1 75 1 41", "7 33 75 1 zz", "x 33 75 1 41",
                            "7 33 75 1 c3"})
        EXPECT_FALSE(PostgresScoreTable::parseAnnouncement(bad)) << bad;
}

TEST(PostgresConnection, passwordsNeverReachAMessage)
{
    const struct {
        const char *given, *shown;
    } cases[] = {
        {"postgresql://scores:geheim@db.example.org:5432/scores", "postgresql://scores:***@db.example.org:5432/scores"},
        {"postgresql://db.example.org/scores?user=s&password=geheim&sslmode=require",
         "postgresql://db.example.org/scores?user=s&password=***&sslmode=require"},
        {"postgresql:///scores?host=%2Frun%2Fpostgresql", "postgresql:///scores?host=%2Frun%2Fpostgresql"},
        {"host=db password = 'ge heim' user=s", "host=db password = *** user=s"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pgRedacted(c.given), c.shown);

    // libpq repeats parts of a string it cannot parse: a broken escape in the
    // password, a broken IPv6 host with the whole URI.
    for (const char *broken : {
             "postgresql://u:S3cret%zzPw@localhost/db",
             "postgresql://u:S3cretPw@[::1/db",
             "postgresql://u:S3cret%41Pw@[::1/db",
             "postgresql://u:S3cret/Pw@localhost/db",
             "postgresql://u@localhost/db?password=S3cret%zzPw",
             "postgresql://u@[::1/db?password=S3cretPw",
             "postgresql://u:S3cretPw@localhost/db?sslmode=S3cretPw",
             "host=localhost password='S3cret Pw",
             "host=[::1 password=S3cretPw bogus",
         }) {
        try {
            PgConnection connection(broken, 1s);
            ADD_FAILURE() << "connected: " << pgRedacted(broken);
        } catch (const PgError &error) {
            const std::string message = error.what();
            EXPECT_EQ(message.find("S3cret"), std::string::npos) << message;
            EXPECT_EQ(message.find("3cretPw"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(pgScrubbed("invalid percent-encoded token: \"S3cret%zzPw\"", "postgresql://u:S3cret%zzPw@h/db"),
              "invalid percent-encoded token: \"***\"");
    EXPECT_EQ(pgScrubbed("bad URI \"postgresql://u:pw@[::1/db\"", "postgresql://u:pw@[::1/db"),
              "bad URI \"postgresql://u:***@[::1/db\"");
    EXPECT_EQ(pgTextArray({"a", "b\"c\\d", "", "{x,y}"}), R"({"a","b\"c\\d","","{x,y}"})");
}
