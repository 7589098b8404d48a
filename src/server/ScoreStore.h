#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Where the scores are kept: the one interface the HTTP side uses, whatever
// engine stands behind it. A store decides everything that must hold across
// the instances that share it: whether a post is a duplicate, the rank, the
// count, the order of acceptance. The HTTP side never sees SQL.

// A checked score post. The name is the player's Windows-1252 bytes as they
// came (untrimmed).
struct Submission {
    std::string name;
    std::int32_t attempts = 0;
    std::int32_t seconds = 0;
};

// A stored score. The order of all scores is (attempts, seconds, id): fewest
// attempts, then fewest seconds, then earliest accepted.
struct StoredScore {
    std::int64_t id = 0;          // increases in the order of acceptance
    std::string name;             // Windows-1252 bytes as they came
    std::int32_t attempts = 0;
    std::int32_t seconds = 0;
    std::int64_t acceptedAtMs = 0;  // milliseconds since 1970-01-01 UTC

    bool operator==(const StoredScore &) const = default;
};

// How many stored scores share a number of attempts and a minute of play
// (seconds / 60).
struct PlayCount {
    std::int32_t attempts = 0;
    std::int32_t minutes = 0;
    std::uint64_t count = 0;
};

// The outcome of an accepted post, once it is committed: its place among the
// stored scores at the time it was accepted. A duplicate is answered with the
// placement of the first post and stored no second time.
struct Placement {
    StoredScore score;
    std::uint64_t rank = 0;   // 1 is the best
    std::uint64_t count = 0;  // stored scores, this one included
    bool duplicate = false;
};

// A post the store could not take: the database failed, or the store is closing.
struct StoreFailure {
    std::string reason;  // for the log; never shown to the client
};

using SubmitResult = std::variant<Placement, StoreFailure>;
using SubmitDone = std::function<void(SubmitResult)>;

struct StoreOptions {
    // The same name, attempts and seconds accepted again within this window is a duplicate.
    std::chrono::milliseconds duplicateWindow{std::chrono::minutes(10)};
    // The wall clock: milliseconds since 1970-01-01 UTC. Tests give their own.
    std::function<std::int64_t()> now;
    // Called after each commit with its duration and how many posts it carried.
    std::function<void(std::chrono::nanoseconds, std::size_t)> onCommit;
};

class ScoreStore {
public:
    virtual ~ScoreStore() = default;

    // Queues a post; `done` runs exactly once, on a thread of the store, after
    // the post's transaction is committed with full durability (or has failed).
    // Posts that arrive together share one commit. After close() it fails at once.
    virtual void submit(Submission submission, SubmitDone done) = 0;

    // The best `limit` scores in order, only those accepted at or after
    // `sinceMs` when given. Blocks; meant for filling a cache.
    virtual std::vector<StoredScore> best(std::size_t limit, std::optional<std::int64_t> sinceMs) = 0;
    // The best `limit` scores accepted at or after `fromMs` and before
    // `untilMs`, in order. Blocks.
    virtual std::vector<StoredScore> bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs) = 0;
    // When the latest score accepted before `untilMs` was accepted. Blocks.
    virtual std::optional<std::int64_t> latestBefore(std::int64_t untilMs) = 0;
    // Every stored score counted by attempts and minute of play. Blocks.
    virtual std::vector<PlayCount> playCounts() = 0;
    // The number of stored scores.
    virtual std::uint64_t count() = 0;
    // True when the database answers.
    virtual bool healthy() = 0;

    // Finishes what is queued, commits and closes the database. Idempotent.
    virtual void close() = 0;

    // Takes no more posts and fails those not yet in a transaction; the one
    // being committed finishes. Thread-safe.
    virtual void refuseWaiting() = 0;

    // Where other writers share the database (other instances of the service),
    // calls `accepted` for each score that any of them stores, and `lostTrack`
    // when some may have been missed (the database was away). Both run on a
    // thread of the store. A store with one writer (SQLite) calls neither.
    virtual void follow(std::function<void(const StoredScore &)> accepted, std::function<void()> lostTrack)
    {
        (void)accepted;
        (void)lostTrack;
    }
};

// Opens the store a database setting names: a postgresql:// (or postgres://)
// URI for PostgreSQL, anything else a file path for SQLite. Runs the schema
// migrations. Throws std::runtime_error with a one-line reason.
std::unique_ptr<ScoreStore> openScoreStore(const std::string &database, StoreOptions options);

// True when the database setting names a PostgreSQL database.
bool isPostgresDatabase(const std::string &database);
