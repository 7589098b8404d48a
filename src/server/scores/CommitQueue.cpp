/*
 * Hands posts from many threads to one writer thread, which passes them to the commit callback in
 * batches. submit, close and refuseWaiting meet the writer at the queue and closing_, both under
 * mutex_; callbacks run without that lock.
 */
#include "CommitQueue.h"

#include <utility>

namespace duplora::scores {

CommitQueue::CommitQueue(std::function<void(Batch &)> commit, std::function<void()> idle,
                         std::chrono::milliseconds idlePause)
    : commit_(std::move(commit)),
      idle_(std::move(idle)),
      idlePause_(idlePause),
      writer_([this](std::stop_token stop) { run(stop); })
{
}

CommitQueue::~CommitQueue()
{
    close();
}

void CommitQueue::submit(Submission submission, SubmitDone done)
{
    {
        // Checking and queueing under one lock means no post can slip in after closing_ is set.
        std::lock_guard lock(mutex_);
        if (!closing_) {
            queue_.push_back({std::move(submission), std::move(done)});
            changed_.notify_one();
            return;
        }
    }
    done(StoreFailure{"the store is closed"});
}

void CommitQueue::close()
{
    std::call_once(closed_, [this] {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        writer_.request_stop();
        if (writer_.joinable())
            writer_.join();
    });
}

void CommitQueue::refuseWaiting()
{
    std::deque<Pending> refused;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // Taken out under the lock, so the writer can't commit a post that is failed below.
        refused.swap(queue_);
    }
    changed_.notify_all();
    for (auto &pending : refused)
        pending.done(StoreFailure{"the service is stopping"});
}

void CommitQueue::run(std::stop_token stop)
{
    Batch batch;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            const auto waiting = [&] { return !queue_.empty(); };
            if (idle_) {
                // False means a timeout or a stop with an empty queue; only the timeout is idle
                // time.
                if (!changed_.wait_for(lock, stop, idlePause_, waiting) && !stop.stop_requested()) {
                    lock.unlock();
                    idle_();
                    continue;
                }
            } else {
                changed_.wait(lock, stop, waiting);
            }
            // A stop with posts waiting doesn't end the loop: 1300 left go out as 512, 512 and
            // 276.
            if (queue_.empty())
                return;  // stopped, and everything is done
            while (!queue_.empty() && batch.size() < MaxBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        commit_(batch);
        batch.clear();
    }
}

} // namespace duplora::scores
