#pragma once

#include "ScoreStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The top lists and their rendered pages, kept in memory so that a page costs
// no database read. The lists (the best 100 of all time and of this month) are
// read from the store once and then kept up to date from the scores this
// instance accepts and those the store announces from other instances; a
// rendered page or JSON text is dropped only when a new score enters a list, or
// when the month turns. invalidate() makes the next request read the lists from
// the store again, for scores that may have been missed. While the store cannot
// be read, the lists read last are shown (and a new read is tried at most once a
// second); only when none was ever read do page() and json() throw.
class TopBoard {
public:
    static constexpr std::size_t MaxLimit = 100;

    TopBoard(ScoreStore &store, std::function<std::int64_t()> now);

    std::shared_ptr<const std::string> page();
    // limit: 1..MaxLimit
    std::shared_ptr<const std::string> json(std::size_t limit);

    // A score accepted by this instance or another (not a duplicate). A score
    // noted twice counts once.
    void noteAccepted(const StoredScore &score);
    void invalidate();

private:
    // Reads the lists again when they are stale or the month has turned. Needs mutex_.
    void refresh();

    ScoreStore &store_;
    std::function<std::int64_t()> now_;
    std::mutex mutex_;
    bool stale_ = true;
    bool loaded_ = false;
    std::chrono::steady_clock::time_point retryAt_{};
    std::int64_t monthStart_ = 0;
    std::vector<StoredScore> best_;
    std::vector<StoredScore> month_;
    std::shared_ptr<const std::string> page_;
    std::map<std::size_t, std::shared_ptr<const std::string>> json_;
};
