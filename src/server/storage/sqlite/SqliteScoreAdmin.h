#pragma once

#include "ScoreAdmin.h"

#include <memory>
#include <string>

namespace duplora::scores {

// The operator's access to an SQLite file that a service may hold: the file
// must exist (a mistyped path creates nothing), and SQLite's own locks keep
// each change apart from the service's batches; the service's hold on the file
// (DatabaseFileLock) keeps out a second service only.
class SqliteScoreAdmin : public ScoreAdmin {
public:
    // Throws std::runtime_error with a one-line reason.
    explicit SqliteScoreAdmin(const std::string &path);
    ~SqliteScoreAdmin() override;

    std::vector<AdminScore> scores(const ScoreFilter &filter) override;
    std::vector<AdminScore> hide(const std::vector<std::int64_t> &ids, const Moderation &moderation) override;
    std::vector<AdminScore> unhide(const std::vector<std::int64_t> &ids) override;
    // Every row whole, in the order of their ids, read in one transaction.
    std::vector<ScoreRecord> records();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace duplora::scores
