#pragma once

#include "ScoreTable.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace duplora::scores {

// The shared table: one PostgreSQL database that any number of service
// instances use at once, interchangeably. Each instance has a writer
// connection (the ledger's batches, committed with the server's
// synchronous_commit, on by default), a reader connection (the lists and the
// health probe) and a listener.
//
// Every writing transaction, of any instance, first takes one advisory lock
// (and so does every INSERT into the table, through a trigger), so writers
// follow one another and the ids grow in the order of their commits. Under that
// lock the ledger asks for the rows that others committed since its last batch
// (id > the last id it knows) and ranks in memory. See PostgresScoreTable.cpp
// for why this beats counting in the database.
//
// Every stored score is announced with NOTIFY in its own transaction; the
// listener passes them on (follow()), and after a lost connection says that
// some may have been missed.
//
// The schema version is the one row of schema_version; the migrations that a
// database lacks run at open, under a lock, so instances starting together run
// them once. A database of a newer version than this program knows is refused.
class PostgresScoreTable : public ScoreTable {
public:
    // `conninfo`: a postgresql:// URI or a libpq connection string. Throws
    // std::runtime_error with a one-line reason (never holding a password).
    explicit PostgresScoreTable(const std::string &conninfo);
    ~PostgresScoreTable() override;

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

    bool watchChanges(std::function<void()> changed) override;
    bool follow(std::function<void(const StoredScore &)> heard, std::function<void()> lostTrack) override;
    void stopFollowing() override;
    void abandonWaits() override;

    static int schemaVersion();

    // The NOTIFY channel of accepted scores (and of changed ones: "changed"),
    // and the text of an accepted one.
    static constexpr const char *Channel = "duplora_scores";
    static std::optional<StoredScore> parseAnnouncement(std::string_view payload);

private:
    void beginTurn();

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace duplora::scores
