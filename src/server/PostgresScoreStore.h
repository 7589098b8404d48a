#pragma once

#include "ScoreStore.h"

#include <memory>
#include <string>

// The shared store: one PostgreSQL database that any number of service
// instances use at once, interchangeably. Each instance has one writer
// connection and thread that takes every post that is waiting into one
// transaction (group commit), committed with the server's synchronous_commit
// (on by default): a post is answered only after COMMIT has returned.
//
// Every writing transaction, of any instance, first takes one advisory lock
// (and so does every INSERT into the table, through a trigger), so writers
// follow one another and the ids grow in the order of their commits. Under that
// lock an instance reads the rows that others committed since its last batch
// (id > the last id it knows) into its RankIndex, checks the batch for
// duplicates against the table, ranks each post in O(log b) in memory and
// inserts the batch. See PostgresScoreStore.cpp for why this beats counting in
// the database.
//
// Scores accepted by any instance are announced with NOTIFY, so that every
// instance's top lists follow them (follow()).
//
// The schema version is the one row of schema_version; the migrations that a
// database lacks run at open, under a lock, so instances starting together run
// them once. A database of a newer version than this program knows is refused.
class PostgresScoreStore : public ScoreStore {
public:
    // `conninfo`: a postgresql:// URI or a libpq connection string. Throws
    // std::runtime_error with a one-line reason (never holding a password).
    PostgresScoreStore(const std::string &conninfo, StoreOptions options);
    ~PostgresScoreStore() override;

    void submit(Submission submission, SubmitDone done) override;
    std::vector<StoredScore> best(std::size_t limit, std::optional<std::int64_t> sinceMs) override;
    std::vector<StoredScore> bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs) override;
    std::optional<std::int64_t> latestBefore(std::int64_t untilMs) override;
    std::vector<PlayCount> playCounts() override;
    std::uint64_t count() override;
    bool healthy() override;
    void close() override;
    void refuseWaiting() override;
    void follow(std::function<void(const StoredScore &)> accepted, std::function<void()> lostTrack) override;

    static int schemaVersion();

    // The NOTIFY channel of accepted scores, and the text of one of them.
    static constexpr const char *Channel = "duplora_scores";
    static std::optional<StoredScore> parseAnnouncement(std::string_view payload);

private:
    struct State;
    std::unique_ptr<State> state_;
};
