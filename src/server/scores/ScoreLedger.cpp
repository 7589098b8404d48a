#include "ScoreLedger.h"

#include "ScoreWire.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace duplora::scores {

namespace {

using Key = std::tuple<std::string, std::int32_t, std::int32_t>;  // shown name, attempts, seconds

std::int64_t systemNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

ScoreLedger::ScoreLedger(std::unique_ptr<ScoreTable> table, StoreOptions options)
    : table_(std::move(table)),
      options_(std::move(options)),
      health_([this] { return probe(); })
{
    if (!options_.now)
        options_.now = systemNowMs;
    table_->begin();
    try {
        catchUp();
        table_->commit();
    } catch (...) {
        table_->rollback();
        throw;
    }
    queue_ = std::make_unique<CommitQueue>([this](CommitQueue::Batch &batch) { commitBatch(batch); },
                                           [this] { eraseAddressesAlone(); });
}

ScoreLedger::~ScoreLedger()
{
    close();
}

void ScoreLedger::submit(Submission submission, SubmitDone done)
{
    // One text is stored, shown, answered and compared, whatever padding came.
    submission.name = shownName(submission.name);
    queue_->submit(std::move(submission), std::move(done));
}

void ScoreLedger::subscribe(Subscriber subscriber)
{
    {
        std::lock_guard lock(subscribersMutex_);
        subscribers_.push_back(std::move(subscriber));
    }
    // The first subscriber starts the table's feed of other writers' scores.
    if (following_.exchange(true))
        return;
    table_->watchChanges([this] { changed(); });
    if (!table_->follow([this](const StoredScore &score) { heard(score); }, [this] { lostTrack(); }))
        following_ = false;
}

std::vector<StoredScore> ScoreLedger::best(std::size_t limit, std::optional<std::int64_t> sinceMs)
{
    return table_->best(limit, sinceMs);
}

std::vector<StoredScore> ScoreLedger::bestBetween(std::size_t limit, std::int64_t fromMs, std::int64_t untilMs)
{
    return table_->bestBetween(limit, fromMs, untilMs);
}

std::optional<std::int64_t> ScoreLedger::latestBefore(std::int64_t untilMs)
{
    return table_->latestBefore(untilMs);
}

std::vector<StoredScore> ScoreLedger::around(std::int64_t id, std::size_t each)
{
    return table_->around(id, each);
}

std::vector<ScoreLedger::Standing>
ScoreLedger::standings(const std::vector<std::pair<std::int32_t, std::int32_t>> &scores) const
{
    std::vector<Standing> found;
    found.reserve(scores.size());
    std::lock_guard lock(ranksMutex_);
    const std::uint64_t total = ranks_.total();
    for (const auto &[attempts, seconds] : scores)
        found.push_back({ranks_.countBetter(attempts, seconds), total - ranks_.countAtMost(attempts, seconds)});
    return found;
}

std::vector<PlayCount> ScoreLedger::playCounts()
{
    return table_->playCounts();
}

std::vector<PlayerCount> ScoreLedger::playersSince(const std::vector<std::int64_t> &fromMs)
{
    return table_->playersSince(fromMs);
}

bool ScoreLedger::healthy() const
{
    return !lastBatchRefused_ && health_.healthy();
}

TableGauges ScoreLedger::gauges() const
{
    std::lock_guard lock(gaugesMutex_);
    return gauges_;
}

// On the health watch's thread (and once in the constructor): the probe, and
// every few seconds the gauges, whose counts may scan the table.
bool ScoreLedger::probe()
{
    constexpr auto GaugesInterval = std::chrono::seconds(5);
    const bool up = table_->healthy();
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextGauges_) {
        nextGauges_ = now + GaugesInterval;
        TableGauges read;
        try {
            read = table_->gauges();
        } catch (const std::exception &) {
            // Unknown until the next read: shown as absent.
        }
        std::lock_guard lock(gaugesMutex_);
        gauges_ = std::move(read);
    }
    return up;
}

void ScoreLedger::close()
{
    std::call_once(closed_, [this] {
        queue_->close();
        table_->stopFollowing();
    });
}

void ScoreLedger::refuseWaiting()
{
    queue_->refuseWaiting();
    table_->abandonWaits();
}

// Inside the batch's transaction, under the writers' turn: the scores others
// stored since the last batch enter the rank index. They were committed, so
// they stay in it whatever becomes of this batch.
void ScoreLedger::catchUp()
{
    const TableCatchUp found = table_->catchUp(lastId_);
    std::lock_guard lock(ranksMutex_);
    if (found.whole)
        ranks_ = RankIndex();
    for (const RankBucket &bucket : found.buckets)
        ranks_.add(bucket.attempts, bucket.seconds, bucket.count);
    lastId_ = std::max(lastId_.value_or(0), found.lastId);
    committed_ = ranks_.total();
}

void ScoreLedger::commitBatch(CommitQueue::Batch &batch)
{
    const auto started = std::chrono::steady_clock::now();
    const bool duplicateRule = options_.duplicateWindow.count() > 0;
    const bool keepsAddresses = options_.keepAddresses && options_.keepAddresses->count() > 0;
    std::vector<SubmitResult> results;
    std::vector<Placement> placements(batch.size());
    std::vector<std::size_t> fresh;  // the posts stored as new scores, in order
    std::vector<std::int64_t> ownIds;
    try {
        table_->begin();
        try {
            catchUp();
            // One moment for the whole batch: its posts are accepted together.
            const std::int64_t now = options_.now();
            eraseAddressesIfDue(now);
            std::vector<ScoreKey> keys;
            keys.reserve(batch.size());
            for (const auto &pending : batch)
                keys.push_back({pending.submission.name, pending.submission.attempts,
                                pending.submission.seconds});
            std::vector<std::optional<Placement>> earlier(batch.size());
            if (duplicateRule)
                earlier = table_->findRecent(keys, now - options_.duplicateWindow.count());

            // A repeat inside the batch is a duplicate of its first.
            std::map<Key, std::size_t> firstInBatch;
            std::vector<std::optional<std::size_t>> repeatOf(batch.size());
            std::vector<NewScore> rows;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const Submission &submission = batch[i].submission;
                if (earlier[i]) {
                    placements[i] = *earlier[i];
                    placements[i].duplicate = true;
                    continue;
                }
                if (duplicateRule) {
                    const auto [first, added] =
                        firstInBatch.emplace(Key{keys[i].shownName, submission.attempts, submission.seconds}, i);
                    if (!added) {
                        repeatOf[i] = first->second;
                        continue;
                    }
                }
                Placement &placement = placements[i];
                placement.rank = ranks_.placeOf(submission.attempts, submission.seconds);
                placement.count = ranks_.total() + 1;
                placement.score = {0, submission.name, submission.attempts, submission.seconds, now};
                {
                    std::lock_guard lock(ranksMutex_);
                    ranks_.add(submission.attempts, submission.seconds);
                }
                fresh.push_back(i);
                rows.push_back({submission.name, submission.attempts, submission.seconds, now, placement.rank,
                                placement.count, keepsAddresses ? submission.address : std::string()});
            }
            if (!rows.empty()) {
                ownIds = table_->insert(rows);
                if (ownIds.size() != rows.size())
                    throw std::runtime_error("the database stored another number of scores than it was given");
                for (std::size_t row = 0; row < fresh.size(); ++row)
                    placements[fresh[row]].score.id = ownIds[row];
            }
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (repeatOf[i]) {
                    placements[i] = placements[*repeatOf[i]];
                    placements[i].duplicate = true;
                }
            }
            // Expected before the commit: a shared table's feed may bring
            // them back at once.
            if (following_) {
                std::lock_guard lock(ownMutex_);
                ownIds_.insert(ownIds.begin(), ownIds.end());
            }
            table_->commit();
        } catch (...) {
            table_->rollback();
            throw;
        }
        lastId_ = std::max(lastId_.value_or(0),
                           ownIds.empty() ? std::int64_t{0} : *std::max_element(ownIds.begin(), ownIds.end()));
        committed_ = ranks_.total();
        lastBatchRefused_ = false;
        for (const auto &placement : placements)
            results.emplace_back(placement);
    } catch (const std::exception &error) {
        // Whether a commit that got no answer took effect is unknown: its
        // posts fail, and should their rows be there after all, the next
        // batch's catch-up counts them.
        {
            std::lock_guard lock(ranksMutex_);
            for (const std::size_t i : fresh)
                ranks_.remove(batch[i].submission.attempts, batch[i].submission.seconds);
        }
        committed_ = ranks_.total();
        if (!ownIds.empty()) {
            std::lock_guard lock(ownMutex_);
            for (const auto id : ownIds) {
                ownIds_.erase(id);
                earlierOwnIds_.erase(id);
            }
        }
        fresh.clear();
        lastBatchRefused_ = dynamic_cast<const TableUnreachable *>(&error) == nullptr;
        results.assign(batch.size(), StoreFailure{error.what()});
    }
    if (options_.onCommit)
        options_.onCommit(std::chrono::steady_clock::now() - started, batch.size());
    // The lists hear of the new scores before anyone is answered: a player who
    // reads the page after the answer finds the score there.
    for (const std::size_t i : fresh)
        announce(placements[i].score);
    for (std::size_t i = 0; i < batch.size(); ++i)
        batch[i].done(std::move(results[i]));
}

// In a transaction of the writer: at most once a minute, the addresses kept
// past their time go.
void ScoreLedger::eraseAddressesIfDue(std::int64_t now)
{
    constexpr std::int64_t SweepPauseMs = 60'000;
    if (!options_.keepAddresses || (lastAddressSweepMs_ && now - *lastAddressSweepMs_ < SweepPauseMs))
        return;
    table_->eraseAddresses(now - options_.keepAddresses->count());
    lastAddressSweepMs_ = now;
}

// While no posts come: the same in a transaction of its own.
void ScoreLedger::eraseAddressesAlone()
{
    if (!options_.keepAddresses)
        return;
    try {
        table_->begin();
        try {
            eraseAddressesIfDue(options_.now());
            table_->commit();
        } catch (...) {
            table_->rollback();
            throw;
        }
    } catch (const std::exception &) {
        // The database is away: the next batch or pause tries again.
    }
}

void ScoreLedger::announce(const StoredScore &score)
{
    std::lock_guard lock(subscribersMutex_);
    for (const auto &subscriber : subscribers_)
        if (subscriber.accepted)
            subscriber.accepted(score);
}

void ScoreLedger::heard(const StoredScore &score)
{
    {
        std::lock_guard lock(ownMutex_);
        if (ownIds_.erase(score.id) > 0 || earlierOwnIds_.erase(score.id) > 0)
            return;  // announced by the writer already
    }
    announce(score);
}

void ScoreLedger::changed()
{
    // The next batch counts the ranks anew (the table's catchUp sees the
    // change); the lists are read anew now.
    std::lock_guard lock(subscribersMutex_);
    for (const auto &subscriber : subscribers_)
        if (subscriber.lostTrack)
            subscriber.lostTrack();
}

void ScoreLedger::lostTrack()
{
    // Hearing starts anew: echoes of what was committed before the feed
    // listened never come. One committed between its LISTEN and this call
    // still does, so the own ids are kept for one more start.
    {
        std::lock_guard lock(ownMutex_);
        earlierOwnIds_ = std::exchange(ownIds_, {});
    }
    std::lock_guard lock(subscribersMutex_);
    for (const auto &subscriber : subscribers_)
        if (subscriber.lostTrack)
            subscriber.lostTrack();
}

} // namespace duplora::scores
