/*
 * Keeps healthy_ current by asking the store at each interval on a thread of its own.
 */
#include "HealthWatch.h"

HealthWatch::HealthWatch(ScoreStore &store, std::chrono::milliseconds interval)
    : store_(store), interval_(interval), healthy_(store.healthy()), thread_([this] { run(); })
{
}

HealthWatch::~HealthWatch()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    thread_.join();
}

void HealthWatch::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_.wait_for(lock, interval_, [this] { return stop_; })) {
        // The lock is dropped during the query, so the destructor can set stop_ meanwhile.
        lock.unlock();
        healthy_ = store_.healthy();
        lock.lock();
    }
}
