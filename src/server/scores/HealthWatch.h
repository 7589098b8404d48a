#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace duplora::scores {

// A database's health, asked in the background: a thread of its own calls the
// probe every interval, and healthy() reads the last answer. So /healthz never
// waits on a database (a probe may take seconds while it is away) and a load
// balancer's checks never hold an I/O thread.
class HealthWatch {
public:
    // Asks once before it returns, so that the first answer is a real one.
    explicit HealthWatch(std::function<bool()> probe,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    HealthWatch(const HealthWatch &) = delete;
    HealthWatch &operator=(const HealthWatch &) = delete;

    bool healthy() const { return healthy_; }

private:
    void run(std::stop_token stop);

    const std::function<bool()> probe_;
    const std::chrono::milliseconds interval_;
    std::atomic<bool> healthy_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    // Last: it starts once everything above is there, and is stopped and
    // joined first.
    std::jthread thread_;
};

} // namespace duplora::scores
