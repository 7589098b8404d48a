#pragma once

#include "ScoreValues.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The scores' table in one database engine, in the few operations the ledger
// needs: everything that decides a post (the duplicate rule, the rank, the
// count, the undo of a batch that did not commit) is ScoreLedger's, above it.
//
// The writing operations run on the ledger's writer thread only, one batch at
// a time: begin(), catchUp(), findRecent(), insert(), then commit() or
// rollback(). The reading ones may run on any thread and block; they serve
// the top lists' background reads and the health probe, never an I/O thread.

namespace duplora::scores {

// A table operation that could not reach the database at all (a lost
// connection, a server that is down): the health probe tells when it is back.
// Any other exception from a table means the database refused the work.
class TableUnreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How many stored scores have one (attempts, seconds).
struct RankBucket {
    std::int32_t attempts = 0;
    std::int32_t seconds = 0;
    std::uint64_t count = 0;
};

// What catchUp() found. `whole`: `buckets` count every stored score, and the
// rank index starts afresh from them; otherwise they are the scores stored by
// others since the id asked about (each counted once).
struct TableCatchUp {
    bool whole = false;
    std::vector<RankBucket> buckets;
    std::int64_t lastId = 0;  // the highest id stored, as far as the table has seen
};

// The shown name (trimmed, Windows-1252), attempts and seconds that the
// duplicate rule compares.
struct ScoreKey {
    std::string shownName;
    std::int32_t attempts = 0;
    std::int32_t seconds = 0;
};

// A row to store, with the answer its post gets.
struct NewScore {
    std::string name;  // Windows-1252, as it came
    std::int32_t attempts = 0;
    std::int32_t seconds = 0;
    std::int64_t acceptedAtMs = 0;
    std::uint64_t rank = 0;
    std::uint64_t count = 0;
    std::string address{};  // the client's; empty: none kept
};

// Games and different names (as shown) among some scores.
struct PlayerCount {
    std::uint64_t games = 0;
    std::uint64_t names = 0;

    bool operator==(const PlayerCount &) const = default;
};

// What a table tells about itself for the service's metrics; a field it
// cannot tell stays empty.
struct TableGauges {
    std::optional<std::uint64_t> hiddenScores;
    std::optional<std::uint64_t> databaseBytes;  // the file, or the whole database on a server
    std::optional<std::uint64_t> walBytes;       // the write-ahead log beside the file
    std::optional<std::uint64_t> freeBytes;      // free to this process on the file's file system
    // Each connection the table keeps (its role: writer, reader, listener) and
    // whether it was up when last used.
    std::vector<std::pair<std::string, bool>> connections;
};

class ScoreTable {
public:
    virtual ~ScoreTable() = default;

    // Starts the batch's transaction; where several writers share the table,
    // it also waits for this writer's turn.
    virtual void begin() = 0;
    // The scores stored by others after `afterId` (nullopt: every score, as
    // whole buckets). A table may answer with whole buckets at any time, when
    // rows were changed or removed behind the service's back.
    virtual TableCatchUp catchUp(std::optional<std::int64_t> afterId) = 0;
    // For each key, in the same order, the latest score of that key accepted
    // at or after `sinceMs`, with the answer it got (duplicate set).
    virtual std::vector<std::optional<Placement>> findRecent(const std::vector<ScoreKey> &keys,
                                                             std::int64_t sinceMs) = 0;
    // Stores the rows in this order; their ids, in the same order.
    virtual std::vector<std::int64_t> insert(const std::vector<NewScore> &rows) = 0;
    // Erases the client addresses of scores accepted at or before `beforeMs`. In a
    // batch's transaction; it changes nothing the lists or ranks see.
    virtual void eraseAddresses(std::int64_t beforeMs) = 0;
    virtual void commit() = 0;
    // Ends the batch's transaction without storing it; never throws.
    virtual void rollback() noexcept = 0;

    // The best `limit` scores in order, only those accepted at or after `sinceMs` when given.
    virtual std::vector<StoredScore> best(std::size_t limit, std::optional<std::int64_t> sinceMs) = 0;
    // The best `limit` scores accepted at or after `fromMs` and before `untilMs`, in order.
    virtual std::vector<StoredScore> bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs) = 0;
    // The score of `id` and up to `each` scores before and after it, in the
    // order of all scores; empty when no score of that id is shown.
    virtual std::vector<StoredScore> around(std::int64_t id, std::size_t each) = 0;
    // When the latest score accepted before `untilMs` was accepted.
    virtual std::optional<std::int64_t> latestBefore(std::int64_t untilMs) = 0;
    // Every stored score counted by attempts and minute of play.
    virtual std::vector<PlayCount> playCounts() = 0;
    // For each of `fromMs`, in the same order, the shown scores accepted at or
    // after it: how many, and how many different names they carry.
    virtual std::vector<PlayerCount> playersSince(const std::vector<std::int64_t> &fromMs) = 0;
    // True when the database answers and can be written. May take seconds
    // while the database is away.
    virtual bool healthy() = 0;
    // Sizes and counts that a scrape shows. Reads the database: for the
    // health watch's thread, never a post's path.
    virtual TableGauges gauges() { return {}; }

    // Where other writers share the table: calls `heard` for each score any
    // writer stores (this one's included; the ledger tells them apart) and
    // `lostTrack` whenever some may have been missed, and once when it starts
    // hearing. Both run on a thread of the table. False when the table has no
    // other writers (and calls neither).
    virtual bool follow(std::function<void(const StoredScore &)> heard, std::function<void()> lostTrack)
    {
        (void)heard;
        (void)lostTrack;
        return false;
    }
    // Calls `changed`, on a thread of the table, soon after scores were
    // changed other than by an insert (an operator hid, showed or removed
    // some), by this process or another: the lists must be read anew. The
    // next catchUp() answers with whole buckets then. False when the table
    // tells of changes through follow()'s `lostTrack` instead, or not at all.
    // Call it at most once, before follow().
    virtual bool watchChanges(std::function<void()> changed)
    {
        (void)changed;
        return false;
    }
    // Stops what follow() started. Idempotent.
    virtual void stopFollowing() {}
    // From now on the writer waits for no lock: a batch waiting for its turn
    // (another process's transaction, another instance's) gives up at once
    // and fails, having stored nothing; so do later ones. For the end of a
    // stop's drain. Thread-safe.
    virtual void abandonWaits() = 0;
};

} // namespace duplora::scores
