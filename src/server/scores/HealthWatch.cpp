#include "HealthWatch.h"

#include <utility>

namespace duplora::scores {

HealthWatch::HealthWatch(std::function<bool()> probe, std::chrono::milliseconds interval)
    : probe_(std::move(probe)), interval_(interval), healthy_(probe_()),
      thread_([this](std::stop_token stop) { run(stop); })
{
}

void HealthWatch::run(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (true) {
        // Nothing but the stop wakes it before the interval is over.
        wake_.wait_for(lock, stop, interval_, [] { return false; });
        if (stop.stop_requested())
            return;
        lock.unlock();
        healthy_ = probe_();
        lock.lock();
    }
}

} // namespace duplora::scores
