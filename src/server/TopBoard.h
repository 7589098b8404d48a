#pragma once

#include "ScoreStore.h"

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
// instance accepts; a rendered page or JSON text is dropped only when a new
// score enters a list, or when the month turns. invalidate() makes the next
// request read the lists from the store again, for scores that reached the
// database some other way.
class TopBoard {
public:
    static constexpr std::size_t MaxLimit = 100;

    TopBoard(ScoreStore &store, std::function<std::int64_t()> now);

    std::shared_ptr<const std::string> page();
    // limit: 1..MaxLimit
    std::shared_ptr<const std::string> json(std::size_t limit);

    // A score this instance accepted (not a duplicate).
    void noteAccepted(const StoredScore &score);
    void invalidate();

private:
    // Reads the lists again when they are stale or the month has turned. Needs mutex_.
    void refresh();

    ScoreStore &store_;
    std::function<std::int64_t()> now_;
    std::mutex mutex_;
    bool stale_ = true;
    std::int64_t monthStart_ = 0;
    std::vector<StoredScore> best_;
    std::vector<StoredScore> month_;
    std::shared_ptr<const std::string> page_;
    std::map<std::size_t, std::shared_ptr<const std::string>> json_;
};
