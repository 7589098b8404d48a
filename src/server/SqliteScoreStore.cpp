/*
 * Keeps the scores in one SQLite file through two connections: a writer for posts, and a reader
 * that the queries share under `readerMutex`. A post goes from submit() through the CommitQueue to
 * commitBatch(), where place() looks for a duplicate, takes the rank from memory and inserts the
 * row; its callback runs after the transaction has ended. Inside a transaction `ranks` runs ahead
 * of the file, so a failed batch is taken out again, while `committed` moves only after a commit.
 * Opening has a fixed order: file lock, writer, statements, reader, ranks, and last the queue.
 */
#include "SqliteScoreStore.h"

#include "CommitQueue.h"
#include "DatabaseFileLock.h"
#include "Cp1252.h"
#include "RankIndex.h"
#include "ScorePostCheck.h"
#include "Sqlite.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

// Each entry brings the schema from the version before it to its own number
// (its index + 1). Append; never change an entry that has shipped.
constexpr const char *Migrations[] = {
    // 1: the scores. Names are UTF-8 text (the Windows-1252 bytes converted).
    // placed_rank and placed_count keep the answer a post got, so that a
    // duplicate is answered like the first. The indexes serve the top lists
    // (order), the month's list (accepted) and the duplicate rule.
    R"sql(
        CREATE TABLE scores (
            id           INTEGER PRIMARY KEY,
            name         TEXT    NOT NULL,
            attempts     INTEGER NOT NULL CHECK (attempts >= 0),
            seconds      INTEGER NOT NULL CHECK (seconds >= 0),
            accepted_at  INTEGER NOT NULL,
            placed_rank  INTEGER NOT NULL,
            placed_count INTEGER NOT NULL
        );
        CREATE INDEX scores_order ON scores (attempts, seconds, id);
        CREATE INDEX scores_accepted ON scores (accepted_at);
        CREATE INDEX scores_duplicates ON scores (name, attempts, seconds);
    )sql",
    // 2: the duplicate rule compares names as the lists show them, without the
    // blanks at either end.
    R"sql(
        DROP INDEX scores_duplicates;
        CREATE INDEX scores_shown_duplicates ON scores (trim(name, ' '), attempts, seconds);
    )sql",
};
constexpr int SchemaVersion = static_cast<int>(std::size(Migrations));

// A new database file reads 0 here, which makes migrate() run all the entries.
int userVersion(SqliteDatabase &db)
{
    auto statement = db.prepare("PRAGMA user_version");
    statement.step();
    return static_cast<int>(statement.integer(0));
}

void migrate(SqliteDatabase &db)
{
    const int found = userVersion(db);
    // Refused before any migration runs, because the statements below are written for the tables
    // of this version.
    if (found > SchemaVersion)
        throw std::runtime_error("the database has schema version " + std::to_string(found) +
                                 ", newer than this program's " + std::to_string(SchemaVersion));
    // A file at version 1 starts with version 2, which is Migrations[1]; a file already at the
    // newest version skips the loop.
    for (int version = found + 1; version <= SchemaVersion; ++version) {
        SqliteTransaction transaction(db);
        db.execute(Migrations[version - 1]);
        db.execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
        transaction.commit();
    }
}

void configure(SqliteDatabase &db)
{
    db.execute("PRAGMA busy_timeout = 10000");
    // SQLite answers with the mode now in force, which need not be the one asked for (an in-memory
    // database answers "memory"), so the answer is checked.
    auto mode = db.prepare("PRAGMA journal_mode = WAL");
    if (!mode.step() || mode.text(0) != "wal")
        throw std::runtime_error("the database cannot use write-ahead logging");
    // With NORMAL, a power failure could lose the last commits in WAL mode; FULL syncs the log at
    // each commit, before the callbacks report success.
    db.execute("PRAGMA synchronous = FULL");
    // A negative size counts KiB, not pages: 65536 KiB are 64 MiB.
    db.execute("PRAGMA cache_size = -65536");
}

// Expects id, name, attempts, seconds and accepted_at in this order from column `first` on; each
// SELECT that ends here must keep it. A name that cannot be turned back into Windows-1252 becomes
// empty instead of failing the whole list.
StoredScore readScore(const SqliteStatement &row, int first)
{
    StoredScore score;
    score.id = row.integer(first);
    score.name = utf8ToCp1252(row.text(first + 1)).value_or(std::string());
    score.attempts = static_cast<std::int32_t>(row.integer(first + 2));
    score.seconds = static_cast<std::int32_t>(row.integer(first + 3));
    score.acceptedAtMs = row.integer(first + 4);
    return score;
}

} // namespace

// The order of the members matters: they are built from top to bottom and destroyed in reverse. So
// the statements go before the connection they belong to, and the queue, being last, goes before
// everything its batches use.
struct SqliteScoreStore::State {
    StoreOptions options;
    DatabaseFileLock file;  // first: held before anything reads or writes the file
    SqliteDatabase writer;
    SqliteStatement findDuplicate;
    SqliteStatement insert;
    RankIndex ranks;

    std::mutex readerMutex;
    SqliteDatabase reader;

    std::atomic<std::uint64_t> committed{0};
    std::atomic<bool> lastCommitFailed{false};
    // Started once the store is ready; closed before the databases.
    std::unique_ptr<CommitQueue> queue;

    State(const std::string &path, StoreOptions storeOptions)
        : options(std::move(storeOptions)),
          file(path),
          writer(openWriter(path)),
          findDuplicate(writer.prepare(
              "SELECT id, name, attempts, seconds, accepted_at, placed_rank, placed_count FROM scores "
              "WHERE trim(name, ' ') = ?1 AND attempts = ?2 AND seconds = ?3 AND accepted_at >= ?4 "
              "ORDER BY id DESC LIMIT 1")),
          insert(writer.prepare("INSERT INTO scores (name, attempts, seconds, accepted_at, placed_rank, placed_count) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")),
          reader(path, false)
    {
        reader.execute("PRAGMA busy_timeout = 10000");
        // Loads the ranks as one bucket per pair of attempts and seconds, so start-up passes on
        // counts and not single rows. It must be done before the first batch, whose ranks build on
        // it.
        auto buckets = writer.prepare("SELECT attempts, seconds, count(*) FROM scores GROUP BY attempts, seconds");
        while (buckets.step())
            ranks.add(static_cast<std::int32_t>(buckets.integer(0)), static_cast<std::int32_t>(buckets.integer(1)),
                      static_cast<std::uint64_t>(buckets.integer(2)));
        committed = ranks.total();
    }

    static SqliteDatabase openWriter(const std::string &path)
    {
        SqliteDatabase db(path, true);
        configure(db);
        migrate(db);
        return db;
    }

    // One transaction for the whole batch. The ranks given inside it count the
    // batch's earlier posts; if the commit fails they are taken back.
    void commitBatch(CommitQueue::Batch &batch)
    {
        // One result per post in the batch's order, since the callbacks at the end match them by
        // index. `added` lists just the new scores, as duplicates change no rank.
        std::vector<SubmitResult> results;
        results.reserve(batch.size());
        std::vector<std::pair<std::int32_t, std::int32_t>> added;
        const auto started = std::chrono::steady_clock::now();
        try {
            // A file deleted or replaced behind the service's back would take
            // these scores with it at the next start.
            if (!file.stillInPlace())
                throw std::runtime_error("the database file was deleted or replaced; restart the service");
            SqliteTransaction transaction(writer);
            for (const auto &pending : batch)
                results.emplace_back(place(pending.submission, added));
            transaction.commit();
            // With 5 scores stored and two new posts in the batch, the posts are told counts 6 and
            // 7, and count() goes from 5 to 7 only here.
            committed = ranks.total();
            lastCommitFailed = false;
        } catch (const std::exception &error) {
            // Undoes exactly what place() added before the failure, so that the next batch ranks
            // against what the file really holds.
            for (const auto &[attempts, seconds] : added)
                ranks.remove(attempts, seconds);
            // The whole batch shares the transaction, so every post in it fails, including those
            // already placed and those found to be duplicates.
            results.assign(batch.size(), StoreFailure{error.what()});
            lastCommitFailed = true;
        }
        // Runs for a failed batch too, and before the callbacks, so their time is not in the
        // duration.
        if (options.onCommit)
            options.onCommit(std::chrono::steady_clock::now() - started, batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i)
            batch[i].done(std::move(results[i]));
    }

    // Needs an open transaction on `writer`. A duplicate leaves both the table and `ranks`
    // untouched; a new score goes into both and is noted in `added` for a possible undo.
    Placement place(const Submission &submission, std::vector<std::pair<std::int32_t, std::int32_t>> &added)
    {
        const std::int64_t now = options.now();
        const std::string name = cp1252ToUtf8(submission.name);

        // A window of 0 turns the duplicate rule off.
        if (options.duplicateWindow.count() > 0) {
            // SQLite refuses new bindings on a statement that is still in use, so it is reset
            // first, even if an earlier run ended in an exception.
            findDuplicate.reset();
            // The query's trim(name, ' ') must stay the same expression as in the index
            // scores_shown_duplicates, or SQLite cannot use that index. The window's edge is
            // included: with now = 1000000 and 600000 ms, a post accepted at 400000 still counts.
            // Earlier posts of this batch are found as well, being on the same connection.
            findDuplicate.bind(1, std::string(trimmedName(name))).bind(2, submission.attempts)
                .bind(3, submission.seconds).bind(4, now - options.duplicateWindow.count());
            if (findDuplicate.step()) {
                // Rank and count are those stored with the first post, not today's. They are
                // copied out before the reset, which ends the row.
                Placement first{readScore(findDuplicate, 0), static_cast<std::uint64_t>(findDuplicate.integer(5)),
                                static_cast<std::uint64_t>(findDuplicate.integer(6)), true};
                findDuplicate.reset();
                return first;
            }
            findDuplicate.reset();
        }

        Placement placement;
        // Asked before ranks.add(), so the score does not compete with itself; the count adds 1
        // for it. The first score of an empty store gets a count of 1.
        placement.rank = ranks.rankOfNew(submission.attempts, submission.seconds);
        placement.count = ranks.total() + 1;
        insert.reset();
        insert.bind(1, name).bind(2, submission.attempts).bind(3, submission.seconds).bind(4, now)
            .bind(5, static_cast<std::int64_t>(placement.rank)).bind(6, static_cast<std::int64_t>(placement.count));
        insert.step();
        insert.reset();
        ranks.add(submission.attempts, submission.seconds);
        added.emplace_back(submission.attempts, submission.seconds);
        // The id belongs to the insert just made on this connection. The name goes back as the
        // bytes received, while the table holds its UTF-8 form.
        placement.score = {writer.lastInsertId(), submission.name, submission.attempts, submission.seconds, now};
        return placement;
    }
};

SqliteScoreStore::SqliteScoreStore(const std::string &path, StoreOptions options)
{
    if (!options.now)
        options.now = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
        };
    // Only SQLite's own errors get the prefix; others, such as the refusal of a newer schema, pass
    // through with their own text.
    try {
        state_ = std::make_unique<State>(path, std::move(options));
    } catch (const SqliteError &error) {
        throw std::runtime_error("cannot open the SQLite database: " + std::string(error.what()));
    }
    // Created after State is complete, so no batch can meet half-loaded ranks. The plain pointer
    // stays valid because State owns the queue.
    state_->queue = std::make_unique<CommitQueue>([state = state_.get()](CommitQueue::Batch &batch) {
        state->commitBatch(batch);
    });
}

SqliteScoreStore::~SqliteScoreStore()
{
    close();
}

void SqliteScoreStore::submit(Submission submission, SubmitDone done)
{
    state_->queue->submit(std::move(submission), std::move(done));
}

std::vector<StoredScore> SqliteScoreStore::best(std::size_t limit, std::optional<std::int64_t> sinceMs)
{
    std::lock_guard lock(state_->readerMutex);
    auto query = state_->reader.prepare(
        "SELECT id, name, attempts, seconds, accepted_at FROM scores WHERE accepted_at >= ?1 "
        "ORDER BY attempts, seconds, id LIMIT ?2");
    // Without `sinceMs` the smallest 64-bit value lets every row through, so one query serves both
    // cases.
    query.bind(1, sinceMs.value_or(std::numeric_limits<std::int64_t>::min()))
        .bind(2, static_cast<std::int64_t>(limit));
    std::vector<StoredScore> scores;
    while (query.step())
        scores.push_back(readScore(query, 0));
    return scores;
}

// `fromMs` is included and `untilMs` is not, so neighbouring months can share a boundary without
// listing a score twice.
std::vector<StoredScore> SqliteScoreStore::bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs)
{
    std::lock_guard lock(state_->readerMutex);
    auto query = state_->reader.prepare(
        "SELECT id, name, attempts, seconds, accepted_at FROM scores WHERE accepted_at >= ?1 AND accepted_at < ?2 "
        "ORDER BY attempts, seconds, id LIMIT ?3");
    query.bind(1, fromMs).bind(2, untilMs).bind(3, static_cast<std::int64_t>(limit));
    std::vector<StoredScore> scores;
    while (query.step())
        scores.push_back(readScore(query, 0));
    return scores;
}

// The bound is strict: given the start of a month, it finds a score from an earlier month or
// nothing. TopBoard steps back through the months this way.
std::optional<std::int64_t> SqliteScoreStore::latestBefore(std::int64_t untilMs)
{
    std::lock_guard lock(state_->readerMutex);
    auto query = state_->reader.prepare(
        "SELECT accepted_at FROM scores WHERE accepted_at < ?1 ORDER BY accepted_at DESC LIMIT 1");
    query.bind(1, untilMs);
    if (!query.step())
        return std::nullopt;
    return query.integer(0);
}

std::vector<PlayCount> SqliteScoreStore::playCounts()
{
    std::lock_guard lock(state_->readerMutex);
    // Integer division drops the rest: 59 seconds fall into minute 0, 125 seconds into minute 2.
    // GROUP BY 1, 2 means the first two result columns.
    auto query = state_->reader.prepare("SELECT attempts, seconds / 60, count(*) FROM scores GROUP BY 1, 2");
    std::vector<PlayCount> counts;
    while (query.step())
        counts.push_back({static_cast<std::int32_t>(query.integer(0)), static_cast<std::int32_t>(query.integer(1)),
                          static_cast<std::uint64_t>(query.integer(2))});
    return counts;
}

// Reads the atomic without lock or query, so it neither waits for a batch nor counts one that is
// not yet committed.
std::uint64_t SqliteScoreStore::count()
{
    return state_->committed;
}

bool SqliteScoreStore::healthy()
{
    // After a failed commit the store stays unhealthy until a later batch succeeds, even if
    // reading still works.
    if (state_->lastCommitFailed || !state_->file.stillInPlace())
        return false;
    std::lock_guard lock(state_->readerMutex);
    try {
        // Touches at most one row, yet reads the table itself; count(*) gives a row even when
        // there are no scores.
        auto probe = state_->reader.prepare("SELECT count(*) FROM (SELECT 1 FROM scores LIMIT 1)");
        probe.step();
        return true;
    } catch (const SqliteError &) {
        return false;
    }
}

void SqliteScoreStore::refuseWaiting()
{
    state_->queue->refuseWaiting();
}

void SqliteScoreStore::close()
{
    state_->queue->close();
}

int SqliteScoreStore::schemaVersion()
{
    return SchemaVersion;
}
