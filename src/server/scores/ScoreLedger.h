#pragma once

#include "CommitQueue.h"
#include "HealthWatch.h"
#include "RankIndex.h"
#include "ScoreValues.h"
#include "ScoreTable.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace duplora::scores {

// Places every score post, whatever database keeps the table: the one place of
// the rules. Posts wait in a CommitQueue; its writer thread takes all that are
// waiting into one transaction of the table, brings the rank index
// (RankIndex, loaded at start) up to the scores other writers stored, answers
// a repeat of a score accepted within the duplicate window with that score's
// placement (names compared as stored: shown, ScoreWire.h), gives each new score its rank
// and count, stores them and commits. A batch that does not commit is taken
// back out of the rank index and every post in it fails.
//
// Scores hidden, shown or removed by the operator (ScoreAdmin) reach the
// subscribers as lostTrack, soon, on every instance; the next batch counts
// the ranks anew.
//
// Every committed score is announced to the subscribers (the top lists): this
// ledger's own, on the writer thread before their posts are answered, and
// where the table is shared those of other writers as the table hears of
// them; each exactly once.
//
// Each new score keeps its client's address for options.keepAddresses; the
// writer erases the addresses past it at most once a minute, in a batch or,
// while no posts come, in a transaction of its own.
//
// healthy() never waits on the database: a HealthWatch asks the table in the
// background.
class ScoreLedger {
public:
    struct Subscriber {
        std::function<void(const StoredScore &)> accepted;  // a new score, not a duplicate
        std::function<void()> lostTrack;  // scores may have been missed or changed: read anew
    };

    // Loads the rank index from the table (throws what the table throws) and
    // starts the writer and the health probe.
    ScoreLedger(std::unique_ptr<ScoreTable> table, StoreOptions options);
    // Closes (see close()).
    ~ScoreLedger();
    ScoreLedger(const ScoreLedger &) = delete;
    ScoreLedger &operator=(const ScoreLedger &) = delete;

    // Queues a post, its name as shown (ScoreWire.h); `done` runs exactly once, on the writer thread, after the
    // post's transaction is committed with full durability (or has failed).
    // Posts that arrive together share one commit. After close() it fails at once.
    void submit(Submission submission, SubmitDone done);

    // From now on, `subscriber` hears of every committed score. Thread-safe.
    void subscribe(Subscriber subscriber);

    // The table's reads. They block: for background readers only.
    std::vector<StoredScore> best(std::size_t limit, std::optional<std::int64_t> sinceMs);
    std::vector<StoredScore> bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs);
    std::optional<std::int64_t> latestBefore(std::int64_t untilMs);
    // The score of `id` among its neighbours (ScoreTable::around); empty for
    // an id that is not shown.
    std::vector<StoredScore> around(std::int64_t id, std::size_t each);

    // Where scores of these (attempts, seconds) stand now, from the rank
    // index: how many stored scores are strictly better, and how many are
    // strictly worse. Never waits on the database; any thread.
    struct Standing {
        std::uint64_t better = 0;
        std::uint64_t worse = 0;
    };
    std::vector<Standing> standings(const std::vector<std::pair<std::int32_t, std::int32_t>> &scores) const;
    std::vector<PlayCount> playCounts();
    std::vector<PlayerCount> playersSince(const std::vector<std::int64_t> &fromMs);

    // The number of stored scores, as this ledger knows them.
    std::uint64_t count() const { return committed_; }
    // The table answered the last probe and the last batch was not refused.
    // Never waits.
    bool healthy() const;
    // The table's sizes and counts as the health watch last read them (every
    // few seconds). Never waits.
    TableGauges gauges() const;

    // Finishes what is queued, commits, and stops hearing of other writers.
    // Idempotent.
    void close();
    // Takes no more posts and fails those not yet in a transaction, and the
    // batch that still waits for the database's write lock (another process's
    // transaction, another instance's turn) gives up: it is rolled back and
    // its posts fail, nothing stored. A batch that has its lock finishes.
    // Thread-safe.
    void refuseWaiting();

private:
    void commitBatch(CommitQueue::Batch &batch);
    void catchUp();
    void heard(const StoredScore &score);
    void lostTrack();
    void changed();
    void announce(const StoredScore &score);
    void eraseAddressesIfDue(std::int64_t now);
    void eraseAddressesAlone();
    bool probe();

    std::unique_ptr<ScoreTable> table_;
    StoreOptions options_;

    // The writer thread's; it changes them under ranksMutex_, which readers on
    // other threads take (standings()).
    mutable std::mutex ranksMutex_;
    RankIndex ranks_;
    std::optional<std::int64_t> lastId_;
    std::optional<std::int64_t> lastAddressSweepMs_;

    std::atomic<std::uint64_t> committed_{0};
    // The database refused the last batch (it did not just go away):
    // unhealthy until a batch commits again.
    std::atomic<bool> lastBatchRefused_{false};

    std::mutex subscribersMutex_;
    std::vector<Subscriber> subscribers_;
    // This ledger's own new scores, which a shared table's feed brings back
    // too: expected before their commit, dropped when they come.
    std::atomic<bool> following_{false};
    std::mutex ownMutex_;
    std::unordered_set<std::int64_t> ownIds_;
    // The own ids from before the feed last started: a score committed while
    // it started may still echo; the next start lets them go.
    std::unordered_set<std::int64_t> earlierOwnIds_;

    std::once_flag closed_;
    // The health watch's thread reads the gauges; the mutex guards the copy.
    std::chrono::steady_clock::time_point nextGauges_{};
    mutable std::mutex gaugesMutex_;
    TableGauges gauges_;
    HealthWatch health_;
    std::unique_ptr<CommitQueue> queue_;  // last: its writer starts once everything above is there
};

} // namespace duplora::scores
