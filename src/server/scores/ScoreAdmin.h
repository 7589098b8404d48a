#pragma once

#include "ScoreValues.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace duplora::scores {

// A stored score as the operator's commands see it, with its moderation.
struct AdminScore {
    StoredScore score;
    std::optional<std::int64_t> hiddenAtMs;  // hidden since; nothing while shown
    std::string hiddenBy;                    // UTF-8: who hid it
    std::string hiddenReason;                // UTF-8: why
    std::string address;                     // the client's, while kept (Submission::address)
};

// Which scores an operator's command lists, the latest first.
struct ScoreFilter {
    std::optional<std::int64_t> sinceMs;  // accepted at or after
    std::optional<std::string> name;      // the name as shown (Windows-1252)
    std::optional<std::string> address;   // the client's, as kept
    std::size_t limit = 100;
};

// A stored row whole, as a copy from one database to another moves it: the
// texts UTF-8 as stored, an empty text for none.
struct ScoreRecord {
    std::int64_t id = 0;
    std::string name;
    std::int64_t attempts = 0;
    std::int64_t seconds = 0;
    std::int64_t acceptedAtMs = 0;
    std::int64_t placedRank = 0;
    std::int64_t placedCount = 0;
    std::optional<std::int64_t> hiddenAtMs;
    std::string hiddenBy;
    std::string hiddenReason;
    std::string address;
};

// A copy's target that holds scores already: nothing was changed.
class TableNotEmpty : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Who hides scores, and why (UTF-8 texts), and when.
struct Moderation {
    std::string by;
    std::string reason;
    std::int64_t atMs = 0;
};

// An id that names no stored score: nothing was changed.
class NoSuchScore : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operator's access to the scores' table, beside a running service: each
// call is one short transaction of its own, so a service on the same database
// goes on serving. A change is announced as the table's schema arranges it
// (a generation counter that every running service watches; on PostgreSQL a
// NOTIFY as well), so the pages, the JSON and the ranks follow at once.
// Throws std::runtime_error with a one-line reason.
class ScoreAdmin {
public:
    virtual ~ScoreAdmin() = default;

    // Hidden scores too, marked.
    virtual std::vector<AdminScore> scores(const ScoreFilter &filter) = 0;
    // Hides the shown scores among `ids`; the scores it hid, in the order of
    // their ids (those hidden already are left as they were). Throws
    // NoSuchScore, changing nothing, when an id names no score.
    virtual std::vector<AdminScore> hide(const std::vector<std::int64_t> &ids, const Moderation &moderation) = 0;
    // Shows the hidden scores among `ids` again; the scores it showed. Throws
    // NoSuchScore as hide() does.
    virtual std::vector<AdminScore> unhide(const std::vector<std::int64_t> &ids) = 0;
};

} // namespace duplora::scores
