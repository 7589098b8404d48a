#include "HealthWatch.h"

#include <utility>

namespace duplora::scores {

HealthWatch::HealthWatch(std::function<bool()> probe, std::chrono::milliseconds interval)
    : probe_(std::move(probe)), interval_(interval), healthy_(probe_()), thread_([this] { run(); })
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
        lock.unlock();
        healthy_ = probe_();
        lock.lock();
    }
}

} // namespace duplora::scores
