#pragma once

#include "RouteKind.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duplora::scores {

// The service's counters, read as Prometheus text (version 0.0.4) at /metrics.
// Everything is a lock-free atomic, so any thread may count.

// A histogram of durations with fixed bucket bounds, in seconds.
class DurationHistogram {
public:
    static constexpr std::array<double, 14> Bounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                      0.025,  0.05,    0.1,    0.25,  0.5,    1.0,   2.5};
    void observe(std::chrono::nanoseconds duration);
    // The histogram's lines under `name`, with `labels` ("" or `route="post"`).
    void write(std::string &out, const char *name, const std::string &labels) const;

private:
    std::array<std::atomic<std::uint64_t>, Bounds.size() + 1> buckets_{};  // the last one is +Inf
    std::atomic<std::uint64_t> sumNanoseconds_{0};
};

class Metrics {
public:
    // `rejectionLabels`: the label of each reason a post is refused for, by
    // its number (postRejected); the strings must outlive the metrics.
    explicit Metrics(std::span<const std::string_view> rejectionLabels);

    // The most check secrets told apart (by their position in the secret file).
    static constexpr std::size_t MaxSecrets = 16;

    // `secret`: the position of the secret the post's check matched, from 0.
    void postAccepted(std::size_t secret = 0)
    {
        ++accepted_;
        if (secret < MaxSecrets)
            ++acceptedBySecret_[secret];
    }
    // The secrets were read anew: the count of the secret now at position i
    // is the one it had at `formerPosition[i]`, or 0 for a new secret. A post
    // checked just before counts under the position it was checked at.
    void secretsMoved(std::span<const std::optional<std::size_t>> formerPosition);
    void postDuplicate() { ++duplicates_; }
    void postRejected(std::size_t reason) { ++rejected_[reason]; }
    void requestServed(Route route, std::chrono::nanoseconds duration)
    {
        latency_[static_cast<std::size_t>(route)].observe(duration);
    }
    void connectionOpened() { ++openConnections_; }
    void connectionClosed() { --openConnections_; }
    void committed(std::chrono::nanoseconds duration, std::size_t posts)
    {
        commits_.observe(duration);
        committedPosts_ += posts;
    }
    std::int64_t openConnections() const { return openConnections_; }

    // The program's version and when the process started (seconds since the
    // epoch). Set once, before the service serves.
    void describeProcess(std::string version, double startSeconds)
    {
        version_ = std::move(version);
        startSeconds_ = startSeconds;
    }
    // A score was accepted then (ms since the epoch), by this instance or
    // another, or found as the latest at start: the latest one is shown.
    void noteAccepted(std::int64_t acceptedAtMs)
    {
        auto latest = lastAcceptedMs_.load();
        while (acceptedAtMs > latest && !lastAcceptedMs_.compare_exchange_weak(latest, acceptedAtMs)) {
        }
    }

    // What is read at the moment of the exposition.
    struct Gauges {
        std::uint64_t storedScores = 0;  // the ledger's count
        std::size_t clientsTracked = 0;  // the rate limiter's buckets
        std::size_t secrets = 1;         // the check secrets in use
        // The database's, as last read; those not known are left out.
        std::optional<std::uint64_t> hiddenScores{};
        std::optional<std::uint64_t> databaseBytes{};
        std::optional<std::uint64_t> walBytes{};
        std::optional<std::uint64_t> freeBytes{};
        std::vector<std::pair<std::string, bool>> connections{};  // role, up
    };

    // The whole exposition.
    std::string text(const Gauges &now) const;

private:
    std::atomic<std::uint64_t> accepted_{0};
    std::array<std::atomic<std::uint64_t>, MaxSecrets> acceptedBySecret_{};
    std::atomic<std::uint64_t> duplicates_{0};
    std::vector<std::string_view> rejectionLabels_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> rejected_;
    std::array<DurationHistogram, static_cast<std::size_t>(Route::count_)> latency_{};
    std::atomic<std::int64_t> openConnections_{0};
    DurationHistogram commits_;
    std::atomic<std::uint64_t> committedPosts_{0};
    std::string version_;
    double startSeconds_ = 0;
    std::atomic<std::int64_t> lastAcceptedMs_{0};  // 0: none known
};

} // namespace duplora::scores
