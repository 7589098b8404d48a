#include "SqliteScoreTable.h"

#include "Cp1252.h"
#include "DatabaseFileLock.h"
#include "PlayerCountsStatement.h"
#include "ScoreWire.h"
#include "Sqlite.h"
#include "SqliteSchema.h"

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <chrono>
#include <limits>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <tuple>
#include <utility>

namespace duplora::scores {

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
    // 3: moderation. A hidden score stays in the table with when, by whom and
    // why; the lists, the chart and the ranks leave it out. Every change of a
    // row that is not an insert (a hide, an operator's DELETE) moves the
    // generation, which tells a running service to count and read anew.
    R"sql(
        ALTER TABLE scores ADD COLUMN hidden_at INTEGER;
        ALTER TABLE scores ADD COLUMN hidden_by TEXT;
        ALTER TABLE scores ADD COLUMN hidden_reason TEXT;
        CREATE TABLE score_changes (generation INTEGER NOT NULL);
        INSERT INTO score_changes VALUES (0);
        CREATE TRIGGER scores_changed AFTER UPDATE ON scores
            BEGIN UPDATE score_changes SET generation = generation + 1; END;
        CREATE TRIGGER scores_removed AFTER DELETE ON scores
            BEGIN UPDATE score_changes SET generation = generation + 1; END;
    )sql",
    // 4: each score keeps its client's address for a while (the rate limit's
    // key: IPv4, or an IPv6 /64); the index holds only the rows that still
    // have one, so erasing the expired ones reads no others. Erasing an
    // address changes nothing the lists see: it does not move the generation.
    R"sql(
        ALTER TABLE scores ADD COLUMN client_address TEXT;
        CREATE INDEX scores_addresses ON scores (accepted_at) WHERE client_address IS NOT NULL;
        DROP TRIGGER scores_changed;
        CREATE TRIGGER scores_changed AFTER UPDATE OF id, name, attempts, seconds, accepted_at, hidden_at ON scores
            BEGIN UPDATE score_changes SET generation = generation + 1; END;
    )sql",
};
constexpr int SchemaVersion = static_cast<int>(std::size(Migrations));

int userVersion(SqliteDatabase &db)
{
    auto statement = db.prepare("PRAGMA user_version");
    statement.step();
    return static_cast<int>(statement.integer(0));
}

void migrate(SqliteDatabase &db)
{
    const int found = userVersion(db);
    if (found > SchemaVersion)
        throw std::runtime_error("the database has schema version " + std::to_string(found) +
                                 ", newer than this program's " + std::to_string(SchemaVersion));
    for (int version = found + 1; version <= SchemaVersion; ++version) {
        SqliteTransaction transaction(db);
        db.execute(Migrations[version - 1]);
        db.execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
        transaction.commit();
    }
}

// A file's identity, to tell later whether a path still names it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool found = false;

    static FileId of(const std::string &path)
    {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0)
            return {};
        return {status.st_dev, status.st_ino, true};
    }
    bool operator==(const FileId &) const = default;
};

void configure(SqliteDatabase &db)
{
    db.execute("PRAGMA busy_timeout = 10000");
    auto mode = db.prepare("PRAGMA journal_mode = WAL");
    if (!mode.step() || mode.text(0) != "wal")
        throw std::runtime_error("the database cannot use write-ahead logging");
    db.execute("PRAGMA synchronous = FULL");
    db.execute("PRAGMA cache_size = -65536");
}


StoredScore readScore(const SqliteStatement &row, int first)
{
    StoredScore score;
    score.id = row.integer(first);
    // Rows stored before names were kept as shown may hold padding.
    score.name = duplora::shownName(utf8ToCp1252(row.text(first + 1)).value_or(std::string()));
    score.attempts = static_cast<std::int32_t>(row.integer(first + 2));
    score.seconds = static_cast<std::int32_t>(row.integer(first + 3));
    score.acceptedAtMs = row.integer(first + 4);
    return score;
}

std::vector<StoredScore> readScores(SqliteStatement &query)
{
    std::vector<StoredScore> scores;
    while (query.step())
        scores.push_back(readScore(query, 0));
    return scores;
}

} // namespace

SqliteDatabase openScoreDatabase(const std::string &path, bool create)
{
    SqliteDatabase db(path, create);
    configure(db);
    migrate(db);
    return db;
}

struct SqliteScoreTable::State {
    DatabaseFileLock file;  // first: held before anything reads or writes the file
    // Set at the end of a stop's drain: the writer waits for no lock any more.
    std::atomic<bool> abandoned{false};
    SqliteDatabase writer;
    SqliteStatement newRows;
    SqliteStatement generationNow;
    std::int64_t generation = -1;  // the generation the rank index was counted at
    SqliteStatement findDuplicate;
    SqliteStatement insert;
    SqliteStatement eraseAddresses;
    bool inTransaction = false;

    std::mutex readerMutex;
    SqliteDatabase reader;
    // The hidden scores as gauges() last counted them, at that generation.
    std::int64_t hiddenGeneration = -1;
    std::uint64_t hidden = 0;

    // The write-ahead log and its index as opened with the file. Once another
    // file stands at the file's path, these belong to nobody else: they go
    // at once, so that neither the next start nor anyone else opens them as
    // the new file's (SQLite would replay the old file's pages into it).
    FileId wal;
    FileId shm;
    std::mutex letGoMutex;
    bool lettingGo = false;

    // Last: stopped and joined before anything above goes.
    std::jthread watcher;

    explicit State(const std::string &path)
        : file(path),
          writer(openScoreDatabase(file.path(), true)),
          newRows(writer.prepare("SELECT id, attempts, seconds FROM scores WHERE id > ?1 ORDER BY id")),
          generationNow(writer.prepare("SELECT generation FROM score_changes")),
          findDuplicate(writer.prepare(
              "SELECT id, name, attempts, seconds, accepted_at, placed_rank, placed_count FROM scores "
              "WHERE trim(name, ' ') = ?1 AND attempts = ?2 AND seconds = ?3 AND accepted_at >= ?4 "
              "ORDER BY id DESC LIMIT 1")),
          insert(writer.prepare("INSERT INTO scores (name, attempts, seconds, accepted_at, placed_rank, placed_count, "
                                "client_address) VALUES (?1, ?2, ?3, ?4, ?5, ?6, nullif(?7, ''))")),
          eraseAddresses(writer.prepare("UPDATE scores SET client_address = NULL "
                                        "WHERE client_address IS NOT NULL AND accepted_at <= ?1")),
          reader(file.path(), false)
    {
        reader.execute("PRAGMA busy_timeout = 10000");
        sqlite3_busy_handler(writer.handle(), &State::waitForTheLock, this);
        wal = FileId::of(file.path() + "-wal");
        shm = FileId::of(file.path() + "-shm");
    }

    ~State()
    {
        watcher = {};  // stopped and joined
        if (!file.stillInPlace()) {
            letGo();
            // The connections close on the old file alone: they keep its
            // log (now nameless) instead of removing whatever has the name.
            int keep = 1;
            sqlite3_file_control(writer.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
            sqlite3_file_control(reader.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
        }
    }

    // The file has been replaced or deleted: its log and index are unlinked
    // where they still stand under their names. True the first time.
    bool letGo()
    {
        std::lock_guard lock(letGoMutex);
        if (lettingGo)
            return false;
        lettingGo = true;
        for (const auto &[suffix, id] : {std::pair{"-wal", wal}, std::pair{"-shm", shm}}) {
            const std::string name = file.path() + suffix;
            if (id.found && FileId::of(name) == id)
                ::unlink(name.c_str());
        }
        return true;
    }

    // While another process holds the write lock, the writer waits up to 10 s
    // for it (as busy_timeout would), unless a stop's drain ends first.
    static int waitForTheLock(void *self, int tries)
    {
        constexpr auto Step = std::chrono::milliseconds(10);
        constexpr int MostTries = 1000;
        const auto &abandoned = static_cast<State *>(self)->abandoned;
        if (abandoned || tries >= MostTries)
            return 0;
        std::this_thread::sleep_for(Step);
        return abandoned ? 0 : 1;  // a lock freed once the flag is set is not taken
    }
};

SqliteScoreTable::SqliteScoreTable(const std::string &path)
{
    try {
        state_ = std::make_unique<State>(path);
    } catch (const SqliteError &error) {
        throw std::runtime_error("cannot open the SQLite database: " + std::string(error.what()));
    }
}

SqliteScoreTable::~SqliteScoreTable() = default;

void SqliteScoreTable::abandonWaits()
{
    state_->abandoned = true;
}

void SqliteScoreTable::begin()
{
    // A file deleted or replaced behind the service's back would take the
    // scores with it at the next start.
    if (!state_->file.stillInPlace()) {
        state_->letGo();
        throw std::runtime_error("the database file was deleted or replaced; it is written no more: "
                                 "restart the service to open the file that is there now");
    }
    state_->writer.execute("BEGIN IMMEDIATE");
    state_->inTransaction = true;
}

TableCatchUp SqliteScoreTable::catchUp(std::optional<std::int64_t> afterId)
{
    TableCatchUp found;
    auto &generation = state_->generationNow;
    generation.reset();
    if (!generation.step())
        throw std::runtime_error("the table score_changes is empty");
    const std::int64_t seen = generation.integer(0);
    generation.reset();
    if (!afterId || seen != state_->generation) {
        // At start, or rows were hidden, shown or removed since: count anew.
        found.whole = true;
        auto buckets = state_->writer.prepare(
            "SELECT attempts, seconds, count(*) FROM scores WHERE hidden_at IS NULL GROUP BY attempts, seconds");
        while (buckets.step())
            found.buckets.push_back({static_cast<std::int32_t>(buckets.integer(0)),
                                     static_cast<std::int32_t>(buckets.integer(1)),
                                     static_cast<std::uint64_t>(buckets.integer(2))});
        auto last = state_->writer.prepare("SELECT coalesce(max(id), 0) FROM scores");
        last.step();
        found.lastId = last.integer(0);
        state_->generation = seen;
        return found;
    }
    // The service is the file's only writer, but another program (the
    // sqlite3 shell) may have added rows: they count for the ranks too.
    found.lastId = *afterId;
    auto &rows = state_->newRows;
    rows.reset();
    rows.bind(1, *afterId);
    while (rows.step()) {
        found.buckets.push_back({static_cast<std::int32_t>(rows.integer(1)), static_cast<std::int32_t>(rows.integer(2)), 1});
        found.lastId = rows.integer(0);
    }
    rows.reset();
    return found;
}

std::vector<std::optional<Placement>> SqliteScoreTable::findRecent(const std::vector<ScoreKey> &keys,
                                                                   std::int64_t sinceMs)
{
    std::vector<std::optional<Placement>> found;
    found.reserve(keys.size());
    auto &query = state_->findDuplicate;
    for (const ScoreKey &key : keys) {
        query.reset();
        query.bind(1, cp1252ToUtf8(key.shownName)).bind(2, key.attempts).bind(3, key.seconds).bind(4, sinceMs);
        if (query.step())
            found.push_back(Placement{readScore(query, 0), static_cast<std::uint64_t>(query.integer(5)),
                                      static_cast<std::uint64_t>(query.integer(6)), true});
        else
            found.emplace_back();
        query.reset();
    }
    return found;
}

std::vector<std::int64_t> SqliteScoreTable::insert(const std::vector<NewScore> &rows)
{
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    auto &statement = state_->insert;
    for (const NewScore &row : rows) {
        statement.reset();
        statement.bind(1, cp1252ToUtf8(row.name)).bind(2, row.attempts).bind(3, row.seconds)
            .bind(4, row.acceptedAtMs).bind(5, static_cast<std::int64_t>(row.rank))
            .bind(6, static_cast<std::int64_t>(row.count)).bind(7, row.address);
        statement.step();
        statement.reset();
        ids.push_back(state_->writer.lastInsertId());
    }
    return ids;
}

void SqliteScoreTable::eraseAddresses(std::int64_t beforeMs)
{
    auto &statement = state_->eraseAddresses;
    statement.reset();
    statement.bind(1, beforeMs);
    statement.step();
    statement.reset();
}

void SqliteScoreTable::commit()
{
    state_->writer.execute("COMMIT");
    state_->inTransaction = false;
}

void SqliteScoreTable::rollback() noexcept
{
    if (!state_->inTransaction)
        return;
    state_->inTransaction = false;
    try {
        state_->findDuplicate.reset();
        state_->insert.reset();
        state_->newRows.reset();
        state_->generationNow.reset();
        state_->eraseAddresses.reset();
        state_->writer.execute("ROLLBACK");
    } catch (const std::exception &) {
        // SQLite may have rolled back by itself already (a full disk, an I/O error).
    }
}

std::vector<StoredScore> SqliteScoreTable::best(std::size_t limit, std::optional<std::int64_t> sinceMs)
{
    std::lock_guard lock(state_->readerMutex);
    auto query = state_->reader.prepare(
        "SELECT id, name, attempts, seconds, accepted_at FROM scores WHERE accepted_at >= ?1 AND hidden_at IS NULL "
        "ORDER BY attempts, seconds, id LIMIT ?2");
    query.bind(1, sinceMs.value_or(std::numeric_limits<std::int64_t>::min()))
        .bind(2, static_cast<std::int64_t>(limit));
    return readScores(query);
}

std::vector<StoredScore> SqliteScoreTable::bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs)
{
    std::lock_guard lock(state_->readerMutex);
    auto query = state_->reader.prepare(
        "SELECT id, name, attempts, seconds, accepted_at FROM scores WHERE accepted_at >= ?1 AND accepted_at < ?2 "
        "AND hidden_at IS NULL ORDER BY attempts, seconds, id LIMIT ?3");
    query.bind(1, fromMs).bind(2, untilMs).bind(3, static_cast<std::int64_t>(limit));
    return readScores(query);
}

// Each side walks the order's index from the score outwards.
std::vector<StoredScore> SqliteScoreTable::around(std::int64_t id, std::size_t each)
{
    std::lock_guard lock(state_->readerMutex);
    auto query = state_->reader.prepare(
        "WITH me AS (SELECT attempts, seconds, id FROM scores WHERE id = ?1 AND hidden_at IS NULL) "
        "SELECT * FROM (SELECT s.id, s.name, s.attempts, s.seconds, s.accepted_at FROM scores s, me "
        "WHERE s.hidden_at IS NULL AND (s.attempts, s.seconds, s.id) < (me.attempts, me.seconds, me.id) "
        "ORDER BY s.attempts DESC, s.seconds DESC, s.id DESC LIMIT ?2) "
        "UNION ALL "
        "SELECT * FROM (SELECT s.id, s.name, s.attempts, s.seconds, s.accepted_at FROM scores s, me "
        "WHERE s.hidden_at IS NULL AND (s.attempts, s.seconds, s.id) >= (me.attempts, me.seconds, me.id) "
        "ORDER BY s.attempts, s.seconds, s.id LIMIT ?2 + 1)");
    query.bind(1, id).bind(2, static_cast<std::int64_t>(each));
    auto scores = readScores(query);
    std::sort(scores.begin(), scores.end(), [](const StoredScore &a, const StoredScore &b) {
        return std::tie(a.attempts, a.seconds, a.id) < std::tie(b.attempts, b.seconds, b.id);
    });
    return scores;
}

std::optional<std::int64_t> SqliteScoreTable::latestBefore(std::int64_t untilMs)
{
    std::lock_guard lock(state_->readerMutex);
    auto query = state_->reader.prepare(
        "SELECT accepted_at FROM scores WHERE accepted_at < ?1 AND hidden_at IS NULL ORDER BY accepted_at DESC LIMIT 1");
    query.bind(1, untilMs);
    if (!query.step())
        return std::nullopt;
    return query.integer(0);
}

std::vector<PlayCount> SqliteScoreTable::playCounts()
{
    std::lock_guard lock(state_->readerMutex);
    auto query = state_->reader.prepare("SELECT attempts, seconds / 60, count(*), max(id) FROM scores WHERE hidden_at IS NULL GROUP BY 1, 2");
    std::vector<PlayCount> counts;
    while (query.step())
        counts.push_back({static_cast<std::int32_t>(query.integer(0)), static_cast<std::int32_t>(query.integer(1)),
                          static_cast<std::uint64_t>(query.integer(2)), query.integer(3)});
    return counts;
}

std::vector<PlayerCount> SqliteScoreTable::playersSince(const std::vector<std::int64_t> &fromMs)
{
    if (fromMs.empty())
        return {};
    const std::string sql = playerCountsStatement(fromMs.size(), '?', "trim");
    std::lock_guard lock(state_->readerMutex);
    auto query = state_->reader.prepare(sql.c_str());
    for (std::size_t i = 0; i < fromMs.size(); ++i)
        query.bind(static_cast<int>(i + 1), fromMs[i]);
    query.bind(static_cast<int>(fromMs.size() + 1), *std::min_element(fromMs.begin(), fromMs.end()));
    std::vector<PlayerCount> counts;
    if (query.step())
        for (std::size_t i = 0; i < fromMs.size(); ++i)
            counts.push_back({static_cast<std::uint64_t>(query.integer(static_cast<int>(2 * i))),
                              static_cast<std::uint64_t>(query.integer(static_cast<int>(2 * i + 1)))});
    return counts;
}

bool SqliteScoreTable::healthy()
{
    if (!state_->file.stillInPlace()) {
        state_->letGo();
        return false;
    }
    std::lock_guard lock(state_->readerMutex);
    try {
        auto probe = state_->reader.prepare("SELECT count(*) FROM (SELECT 1 FROM scores LIMIT 1)");
        probe.step();
        return true;
    } catch (const SqliteError &) {
        return false;
    }
}

TableGauges SqliteScoreTable::gauges()
{
    TableGauges gauges;
    const std::filesystem::path file = state_->file.path();
    std::error_code error;
    if (const auto bytes = std::filesystem::file_size(file, error); !error)
        gauges.databaseBytes = bytes;
    // No WAL file: nothing waits to be checkpointed.
    const auto wal = std::filesystem::file_size(file.string() + "-wal", error);
    gauges.walBytes = error ? 0 : wal;
    const auto directory = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (const auto space = std::filesystem::space(directory, error); !error)
        gauges.freeBytes = space.available;
    // Counting reads the whole table: only after a change (a hide, an unhide,
    // a removal moves the generation; an insert is never hidden).
    std::lock_guard lock(state_->readerMutex);
    auto generation = state_->reader.prepare("SELECT generation FROM score_changes");
    if (!generation.step())
        return gauges;
    if (generation.integer(0) != state_->hiddenGeneration) {
        auto query = state_->reader.prepare("SELECT count(*) FROM scores WHERE hidden_at IS NOT NULL");
        query.step();
        state_->hidden = static_cast<std::uint64_t>(query.integer(0));
        state_->hiddenGeneration = generation.integer(0);
    }
    gauges.hiddenScores = state_->hidden;
    return gauges;
}

// How the running service learns of a hide (or any change but its own
// inserts) made by another process: a thread of its own asks SQLite every
// WatchPause whether anyone else has committed to the file (PRAGMA
// data_version, which reads the WAL's index in shared memory, no disk), and
// only then reads the generation counter that the schema's triggers move.
// It needs no socket or other channel beside the file, whose permissions
// already say who may change the scores, and it hears the sqlite3 shell too.
bool SqliteScoreTable::watchChanges(std::function<void()> changed)
{
    if (state_->watcher.joinable())
        return true;
    // The generation as the watching starts, read here rather than by the
    // thread, which may start late: a change made before its first look is
    // still a change.
    std::int64_t known = -1;
    try {
        std::lock_guard lock(state_->readerMutex);
        auto counter = state_->reader.prepare("SELECT generation FROM score_changes");
        if (counter.step())
            known = counter.integer(0);
    } catch (const SqliteError &) {
        // The thread's first look sets it.
    }
    state_->watcher = std::jthread([state = state_.get(), path = state_->file.path(), known,
                                    changed = std::move(changed)](std::stop_token stop) {
        constexpr auto WatchPause = std::chrono::milliseconds(100);
        std::optional<SqliteDatabase> db;
        std::int64_t version = -1;
        std::int64_t generation = known;
        std::mutex mutex;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
            if (!state->file.stillInPlace()) {
                // Never open what stands at the path now: that is another file.
                if (db) {
                    int keep = 1;
                    sqlite3_file_control(db->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
                    db.reset();
                }
                state->letGo();
                return;
            }
            try {
                if (!db) {
                    db.emplace(path, false);
                    db->execute("PRAGMA busy_timeout = 1000");
                }
                auto dataVersion = db->prepare("PRAGMA data_version");
                dataVersion.step();
                if (const auto now = dataVersion.integer(0); now != version) {
                    version = now;
                    auto counter = db->prepare("SELECT generation FROM score_changes");
                    if (counter.step()) {
                        const auto seen = counter.integer(0);
                        if (generation >= 0 && seen != generation)
                            changed();
                        generation = seen;
                    }
                }
            } catch (const SqliteError &) {
                db.reset();  // a file being replaced: the health probe tells
            }
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, WatchPause, [] { return false; });
        }
    });
    return true;
}

void SqliteScoreTable::stopFollowing()
{
    state_->watcher.request_stop();
    if (state_->watcher.joinable())
        state_->watcher.join();
}

int SqliteScoreTable::schemaVersion()
{
    return SchemaVersion;
}

} // namespace duplora::scores
