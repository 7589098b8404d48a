#pragma once

#include "ScoreValues.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace duplora::scores {

// A stored score as the operator's commands see it.
struct AdminScore {
    StoredScore score;
};

// Which scores an operator's command lists, the latest first.
struct ScoreFilter {
    std::optional<std::int64_t> sinceMs;  // accepted at or after
    std::size_t limit = 100;
};

// The operator's access to the scores' table, beside a running service: each
// call is one short transaction of its own, so a service on the same database
// goes on serving. Throws std::runtime_error with a one-line reason.
class ScoreAdmin {
public:
    virtual ~ScoreAdmin() = default;

    virtual std::vector<AdminScore> scores(const ScoreFilter &filter) = 0;
};

} // namespace duplora::scores
