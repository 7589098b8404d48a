#pragma once

#include "ScoreStore.h"

#include <memory>
#include <string>

// The embedded store: one SQLite file in WAL mode with synchronous=FULL, so a
// commit is on the disk before anyone hears of it. One writer thread takes
// every post that is waiting, checks each for a duplicate, gives it its rank
// and inserts it, all in one transaction: concurrent posts share one commit
// (and one fsync). The ranks come from an in-memory RankIndex loaded at start;
// the process that opens the file is the only writer.
//
// Schema versions are counted in PRAGMA user_version; the migrations that a
// file lacks run at open, each in its own transaction. A file of a newer
// version than this program knows is refused.
class SqliteScoreStore : public ScoreStore {
public:
    SqliteScoreStore(const std::string &path, StoreOptions options);
    ~SqliteScoreStore() override;

    void submit(Submission submission, SubmitDone done) override;
    std::vector<StoredScore> best(std::size_t limit, std::optional<std::int64_t> sinceMs) override;
    std::vector<StoredScore> bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs) override;
    std::optional<std::int64_t> latestBefore(std::int64_t untilMs) override;
    std::vector<PlayCount> playCounts() override;
    std::uint64_t count() override;
    bool healthy() override;
    void close() override;
    void refuseWaiting() override;

    // The schema version this program writes.
    static int schemaVersion();

private:
    struct State;
    std::unique_ptr<State> state_;
};
