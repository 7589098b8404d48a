#pragma once

#include "ScoreAdmin.h"

#include <memory>
#include <string>

namespace duplora::scores {

// The operator's access to the scores in PostgreSQL, beside the instances
// that share them.
class PostgresScoreAdmin : public ScoreAdmin {
public:
    // Throws std::runtime_error with a one-line reason.
    explicit PostgresScoreAdmin(const std::string &conninfo);
    ~PostgresScoreAdmin() override;

    std::vector<AdminScore> scores(const ScoreFilter &filter) override;
    std::vector<AdminScore> hide(const std::vector<std::int64_t> &ids, const Moderation &moderation) override;
    std::vector<AdminScore> unhide(const std::vector<std::int64_t> &ids) override;
    // Every stored row, hidden ones too.
    std::int64_t count();
    // The ids of the best `limit` shown scores, in the lists' order.
    std::vector<std::int64_t> bestIds(std::size_t limit);

    // Writes `records` (with their ids) into the table in one transaction and
    // sets the id sequence past the largest id. Throws TableNotEmpty, changing
    // nothing, when the table holds scores and not `replace`; with `replace`
    // those scores go first.
    void load(const std::vector<ScoreRecord> &records, bool replace);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace duplora::scores
