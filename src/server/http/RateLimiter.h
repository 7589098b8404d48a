#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace duplora::scores {

// Token buckets, one per client: each holds up to `burst` tokens, refills at
// `rate` tokens a second, and a post takes one. Buckets that have filled up
// again are dropped now and then, so memory follows the clients of the last
// moments, not all clients ever seen.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(double rate, double burst);

    // True when `client` may post now (and takes its token).
    bool allow(const std::string &client, Clock::time_point now = Clock::now());
    // The clients with a bucket now (a gauge of /metrics).
    std::size_t trackedClients() const;

private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
    };
    void dropFullBuckets(Clock::time_point now);

    double rate_;
    double burst_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    Clock::time_point lastSweep_{};
};

} // namespace duplora::scores
