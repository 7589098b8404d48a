#include "SqliteScoreAdmin.h"

#include "Cp1252.h"
#include "ScoreWire.h"
#include "SqliteSchema.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace duplora::scores {

namespace {

std::string existingFile(const std::string &path)
{
    if (path.starts_with("file:") || path == ":memory:")
        throw std::runtime_error("give the database file by its path, not as a URI");
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        throw std::runtime_error("cannot find the database file " + path + ": " + std::strerror(errno));
    return resolved;
}

} // namespace

struct SqliteScoreAdmin::State {
    SqliteDatabase db;

    explicit State(const std::string &path) : db(openScoreDatabase(existingFile(path), false)) {}
};

SqliteScoreAdmin::SqliteScoreAdmin(const std::string &path)
{
    try {
        state_ = std::make_unique<State>(path);
    } catch (const SqliteError &error) {
        throw std::runtime_error("cannot open the SQLite database: " + std::string(error.what()));
    }
}

SqliteScoreAdmin::~SqliteScoreAdmin() = default;

std::vector<AdminScore> SqliteScoreAdmin::scores(const ScoreFilter &filter)
{
    try {
        auto query = state_->db.prepare("SELECT id, name, attempts, seconds, accepted_at FROM scores "
                                        "WHERE accepted_at >= ?1 ORDER BY id DESC LIMIT ?2");
        query.bind(1, filter.sinceMs.value_or(std::numeric_limits<std::int64_t>::min()))
            .bind(2, static_cast<std::int64_t>(filter.limit));
        std::vector<AdminScore> found;
        while (query.step()) {
            AdminScore row;
            row.score.id = query.integer(0);
            row.score.name = duplora::shownName(utf8ToCp1252(query.text(1)).value_or(std::string()));
            row.score.attempts = static_cast<std::int32_t>(query.integer(2));
            row.score.seconds = static_cast<std::int32_t>(query.integer(3));
            row.score.acceptedAtMs = query.integer(4);
            found.push_back(std::move(row));
        }
        return found;
    } catch (const SqliteError &error) {
        throw std::runtime_error("the SQLite database: " + std::string(error.what()));
    }
}

} // namespace duplora::scores
