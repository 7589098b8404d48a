#pragma once

#include "ScoreTable.h"

#include <memory>
#include <string>

namespace duplora::scores {

// The embedded table: one SQLite file in WAL mode with synchronous=FULL, so a
// commit is on the disk before anyone hears of it. The service that opens the
// file is its only writer: it holds the file (DatabaseFileLock) for its
// lifetime, and a file deleted or replaced while it runs fails every batch and
// the health probe. Such a file's -wal and -shm are removed at once, and the
// connections close without touching whatever then has those names: the next
// start must not replay the old file's log into the new one. Reads go
// through a connection of their own.
//
// Schema versions are counted in PRAGMA user_version; the migrations that a
// file lacks run at open, each in its own transaction. A file of a newer
// version than this program knows is refused.
class SqliteScoreTable : public ScoreTable {
public:
    // Throws std::runtime_error with a one-line reason.
    explicit SqliteScoreTable(const std::string &path);
    ~SqliteScoreTable() override;

    void begin() override;
    TableCatchUp catchUp(std::optional<std::int64_t> afterId) override;
    std::vector<std::optional<Placement>> findRecent(const std::vector<ScoreKey> &keys, std::int64_t sinceMs) override;
    std::vector<std::int64_t> insert(const std::vector<NewScore> &rows) override;
    void eraseAddresses(std::int64_t beforeMs) override;
    void commit() override;
    void rollback() noexcept override;

    std::vector<StoredScore> best(std::size_t limit, std::optional<std::int64_t> sinceMs) override;
    std::vector<StoredScore> bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs) override;
    std::vector<StoredScore> around(std::int64_t id, std::size_t each) override;
    std::optional<std::int64_t> latestBefore(std::int64_t untilMs) override;
    std::vector<PlayCount> playCounts() override;
    std::vector<PlayerCount> playersSince(const std::vector<std::int64_t> &fromMs) override;
    bool healthy() override;
    TableGauges gauges() override;
    void abandonWaits() override;
    bool watchChanges(std::function<void()> changed) override;
    void stopFollowing() override;

    // The schema version this program writes.
    static int schemaVersion();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace duplora::scores
