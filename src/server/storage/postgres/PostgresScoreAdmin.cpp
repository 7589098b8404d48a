#include "PostgresScoreAdmin.h"

#include "Cp1252.h"
#include "PostgresSchema.h"
#include "ScoreWire.h"

#include <chrono>
#include <limits>
#include <stdexcept>

namespace duplora::scores {

namespace {

constexpr auto Timeout = std::chrono::seconds(30);

template <class Work>
auto refusing(Work work)
{
    try {
        return work();
    } catch (const PgError &error) {
        throw std::runtime_error("the PostgreSQL database: " + std::string(error.what()));
    }
}

} // namespace

struct PostgresScoreAdmin::State {
    std::unique_ptr<PgConnection> db;
};

PostgresScoreAdmin::PostgresScoreAdmin(const std::string &conninfo) : state_(std::make_unique<State>())
{
    try {
        state_->db = connectToScores(conninfo);
    } catch (const PgError &error) {
        throw std::runtime_error("cannot use the PostgreSQL database: " + std::string(error.what()));
    }
}

PostgresScoreAdmin::~PostgresScoreAdmin() = default;

std::vector<AdminScore> PostgresScoreAdmin::scores(const ScoreFilter &filter)
{
    return refusing([&] {
        const auto result = state_->db->exec(
            "SELECT id, name, attempts, seconds, accepted_at FROM scores WHERE accepted_at >= $1 "
            "ORDER BY id DESC LIMIT $2",
            {std::to_string(filter.sinceMs.value_or(std::numeric_limits<std::int64_t>::min())),
             std::to_string(filter.limit)},
            Timeout);
        std::vector<AdminScore> found;
        for (int row = 0; row < result.rows(); ++row) {
            AdminScore score;
            score.score.id = result.integer(row, 0);
            score.score.name =
                duplora::shownName(utf8ToCp1252(result.text(row, 1)).value_or(std::string()));
            score.score.attempts = static_cast<std::int32_t>(result.integer(row, 2));
            score.score.seconds = static_cast<std::int32_t>(result.integer(row, 3));
            score.score.acceptedAtMs = result.integer(row, 4);
            found.push_back(std::move(score));
        }
        return found;
    });
}

} // namespace duplora::scores
