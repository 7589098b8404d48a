#pragma once

#include "ScoreValues.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace duplora::scores {

// The ledger's group commit: posts wait in a queue, and one writer
// thread takes all that are waiting (up to MaxBatch) and commits them in one
// transaction. A commit costs about the same for one post as for hundreds, so
// under load the posts per second grow with the batch instead of being held to
// one commit's time each.
class CommitQueue {
public:
    struct Pending {
        Submission submission;
        SubmitDone done;
    };
    using Batch = std::vector<Pending>;

    // More posts than this wait for the next commit: it keeps one commit's
    // latency bounded.
    static constexpr std::size_t MaxBatch = 512;

    // Starts the writer thread; it calls `commit` with each batch, which must
    // call every post's `done`.
    // `idle`, when given, is called on the writer thread whenever no post
    // came for `idlePause`: for housekeeping that needs the writer's turn.
    explicit CommitQueue(std::function<void(Batch &)> commit, std::function<void()> idle = {},
                         std::chrono::milliseconds idlePause = std::chrono::minutes(1));
    // Closes the queue (see close()).
    ~CommitQueue();
    CommitQueue(const CommitQueue &) = delete;
    CommitQueue &operator=(const CommitQueue &) = delete;

    // Queues a post for the next batch; once closed, fails it at once.
    void submit(Submission submission, SubmitDone done);

    // Takes no more posts, lets the writer commit what is queued, and waits for
    // it. Idempotent.
    void close();

    // Takes no more posts and fails those still waiting for a batch (nothing
    // of them is stored); the batch being committed finishes. For a stop that
    // must end within a deadline.
    void refuseWaiting();

private:
    void run(std::stop_token stop);

    std::function<void(Batch &)> commit_;
    std::function<void()> idle_;
    std::chrono::milliseconds idlePause_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Pending> queue_;
    bool closing_ = false;  // no more posts are taken
    std::once_flag closed_;
    // Last: it starts once everything above is there. Stopped, it commits
    // what is queued and ends.
    std::jthread writer_;
};

} // namespace duplora::scores
