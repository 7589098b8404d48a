#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

// The values that pass between the HTTP side and the scores' keeper
// (ScoreLedger): a checked post, a stored score, its placement, a failure.

namespace duplora::scores {

// A checked score post. The name is the player's Windows-1252 bytes as they
// came (untrimmed).
struct Submission {
    std::string name;
    std::int32_t attempts = 0;
    std::int32_t seconds = 0;
    std::size_t secret = 0;  // the position of the check secret its check matched
    std::string address{};   // the client as the rate limit counts it: IPv4, or an IPv6 /64
};

// A stored score. The order of all scores is (attempts, seconds, id): fewest
// attempts, then fewest seconds, then earliest accepted. Scores of equal
// attempts and seconds share a place: the earlier one is listed first.
struct StoredScore {
    std::int64_t id = 0;          // increases in the order of acceptance
    std::string name;             // Windows-1252 bytes as they came
    std::int32_t attempts = 0;
    std::int32_t seconds = 0;
    std::int64_t acceptedAtMs = 0;  // milliseconds since 1970-01-01 UTC

    bool operator==(const StoredScore &) const = default;
};

// How many stored scores share a number of attempts and a minute of play
// (seconds / 60), and the highest id among them: ids are given in the order of
// commits, so a score of that kind with a higher id was not counted.
struct PlayCount {
    std::int32_t attempts = 0;
    std::int32_t minutes = 0;
    std::uint64_t count = 0;
    std::int64_t lastId = 0;
};

// The outcome of an accepted post, once it is committed: its place among the
// stored scores at the time it was accepted. A duplicate is answered with the
// placement of the first post and stored no second time.
struct Placement {
    StoredScore score;
    std::uint64_t rank = 0;   // 1 is the best; 1 + the scores strictly better
    std::uint64_t count = 0;  // stored scores, this one included
    bool duplicate = false;
};

// A post that could not be stored: the database failed, or the service is stopping.
struct StoreFailure {
    std::string reason;  // for the log; never shown to the client
};

using SubmitResult = std::variant<Placement, StoreFailure>;
using SubmitDone = std::function<void(SubmitResult)>;

struct StoreOptions {
    // The same name (as shown: trimmed), attempts and seconds accepted again
    // within this window is a duplicate; 0 turns the rule off.
    std::chrono::milliseconds duplicateWindow{std::chrono::minutes(10)};
    // The wall clock: milliseconds since 1970-01-01 UTC. Tests give their own.
    std::function<std::int64_t()> now;
    // Called after each commit with its duration and how many posts it carried.
    std::function<void(std::chrono::nanoseconds, std::size_t)> onCommit;
    // How long a score keeps its client's address; after it the address is
    // erased (checked at most once a minute). Nothing: no address is stored
    // and none erased.
    std::optional<std::chrono::milliseconds> keepAddresses{};
};

} // namespace duplora::scores
