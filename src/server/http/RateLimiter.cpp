/*
 * Refills a client's bucket only when that client is asked about, from the time since its last
 * call, so no timer runs. One mutex guards the map and the sweep time.
 */
#include "RateLimiter.h"

#include <algorithm>

namespace duplora::scores {

namespace {

// How often full buckets are swept out, at most.
constexpr auto SweepInterval = std::chrono::seconds(10);

} // namespace

RateLimiter::RateLimiter(double rate, double burst) : rate_(rate), burst_(burst) {}

bool RateLimiter::allow(const std::string &client, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    if (now - lastSweep_ >= SweepInterval)
        dropFullBuckets(now);
    auto [it, added] = buckets_.try_emplace(client, Bucket{burst_, now});
    Bucket &bucket = it->second;
    if (!added) {
        const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
        // At rate 2 and burst 5, 0.5 tokens become 2.5 after one second. A `now` older than
        // `updated`, taken before another thread got the lock first, adds nothing.
        bucket.tokens = std::min(burst_, bucket.tokens + std::max(0.0, elapsed) * rate_);
        bucket.updated = std::max(bucket.updated, now);
    }
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

std::size_t RateLimiter::trackedClients() const
{
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

// The caller holds mutex_.
void RateLimiter::dropFullBuckets(Clock::time_point now)
{
    lastSweep_ = now;
    // A full bucket equals the one a returning client would get anew.
    std::erase_if(buckets_, [&](const auto &entry) {
        const double elapsed = std::chrono::duration<double>(now - entry.second.updated).count();
        return entry.second.tokens + elapsed * rate_ >= burst_;
    });
}

} // namespace duplora::scores
