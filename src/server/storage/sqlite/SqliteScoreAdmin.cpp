/*
 * Reads, hides and unhides score rows directly in the SQLite file. Each method prepares its
 * statements anew inside sqliteWork(), so a SqliteError leaves as a one-line std::runtime_error.
 * hide() and unhide() read the rows, change those not yet in the wanted state and return just
 * these, in one write transaction that is rolled back when something throws. scores() gives names
 * made ready to show, records() the text as stored.
 */
#include "SqliteScoreAdmin.h"

#include "Cp1252.h"
#include "ScoreWire.h"
#include "Sqlite.h"
#include "SqliteSchema.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace duplora::scores {

namespace {

// readRow() reads these by position, 0 to 8; a change of order here must be made there too.
constexpr const char *Columns =
    "id, name, attempts, seconds, accepted_at, hidden_at, hidden_by, hidden_reason, client_address";

std::string existingFile(const std::string &path)
{
    if (path.starts_with("file:") || path == ":memory:")
        throw std::runtime_error("give the database file by its path, not as a URI");
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        throw std::runtime_error("cannot find the database file " + path + ": " + std::strerror(errno));
    return resolved;
}

AdminScore readRow(const SqliteStatement &query)
{
    AdminScore row;
    row.score.id = query.integer(0);
    // A stored name that does not convert to cp1252 goes to shownName() as an empty string.
    row.score.name = duplora::shownName(utf8ToCp1252(query.text(1)).value_or(std::string()));
    row.score.attempts = static_cast<std::int32_t>(query.integer(2));
    row.score.seconds = static_cast<std::int32_t>(query.integer(3));
    row.score.acceptedAtMs = query.integer(4);
    // hidden_at alone decides whether a row counts as hidden; who and why are read only then.
    if (!query.isNull(5)) {
        row.hiddenAtMs = query.integer(5);
        row.hiddenBy = query.text(6);
        row.hiddenReason = query.text(7);
    }
    row.address = query.text(8);
    return row;
}

} // namespace

struct SqliteScoreAdmin::State {
    SqliteDatabase db;

    explicit State(const std::string &path) : db(openScoreDatabase(existingFile(path), false)) {}

    // The rows of `ids`, in their order; throws NoSuchScore for an id that names none.
    std::vector<AdminScore> rowsOf(const std::vector<std::int64_t> &ids)
    {
        auto query = db.prepare(std::string("SELECT ") + Columns + " FROM scores WHERE id = ?1");
        std::vector<AdminScore> rows;
        for (const auto id : ids) {
            query.reset();
            query.bind(1, id);
            // One unknown id ends the whole call: hide() and unhide() ask for all rows before
            // their first update, so nothing has changed by then.
            if (!query.step())
                throw NoSuchScore("no score has the id " + std::to_string(id));
            rows.push_back(readRow(query));
        }
        return rows;
    }
};

SqliteScoreAdmin::SqliteScoreAdmin(const std::string &path)
{
    try {
        state_ = std::make_unique<State>(path);
    } catch (const SqliteError &error) {
        throw std::runtime_error("cannot open the SQLite database: " + std::string(error.what()));
    }
}

// Defined here, where State is complete: std::unique_ptr cannot delete an incomplete type.
SqliteScoreAdmin::~SqliteScoreAdmin() = default;

std::vector<AdminScore> SqliteScoreAdmin::scores(const ScoreFilter &filter)
{
    return sqliteWork([&] {
        // A parameter left unbound is NULL, which turns its condition off. trim() drops the spaces
        // at both ends of the stored name, so the filter "Ann" finds " Ann ".
        auto query = state_->db.prepare(std::string("SELECT ") + Columns +
                                        " FROM scores WHERE accepted_at >= ?1 AND (?2 IS NULL OR trim(name, ' ') = ?2) "
                                        "AND (?4 IS NULL OR client_address = ?4) ORDER BY id DESC LIMIT ?3");
        query.bind(1, filter.sinceMs.value_or(std::numeric_limits<std::int64_t>::min()));
        if (filter.name)
            query.bind(2, cp1252ToUtf8(*filter.name));
        // LIMIT takes a signed number, and SQLite reads a negative one as no limit; the cap keeps
        // the cast from going below zero.
        query.bind(3, static_cast<std::int64_t>(std::min<std::size_t>(filter.limit, INT64_MAX)));
        if (filter.address)
            query.bind(4, *filter.address);
        std::vector<AdminScore> found;
        while (query.step())
            found.push_back(readRow(query));
        return found;
    });
}

std::vector<AdminScore> SqliteScoreAdmin::hide(const std::vector<std::int64_t> &ids, const Moderation &moderation)
{
    return sqliteWork([&] {
        // BEGIN IMMEDIATE takes the write lock before the rows are read, so no other writer can
        // change them between the read and the update.
        SqliteTransaction transaction(state_->db);
        std::vector<AdminScore> hidden;
        auto update = state_->db.prepare(
            "UPDATE scores SET hidden_at = ?2, hidden_by = ?3, hidden_reason = ?4 WHERE id = ?1");
        for (AdminScore &row : state_->rowsOf(ids)) {
            // A row hidden before keeps the moderation it has and is left out of the result.
            if (row.hiddenAtMs)
                continue;
            update.reset();
            update.bind(1, row.score.id).bind(2, moderation.atMs).bind(3, moderation.by).bind(4, moderation.reason);
            update.step();
            // The row was read before the update, so the new values are set in it by hand.
            row.hiddenAtMs = moderation.atMs;
            row.hiddenBy = moderation.by;
            row.hiddenReason = moderation.reason;
            hidden.push_back(std::move(row));
        }
        update.reset();
        transaction.commit();
        return hidden;
    });
}

std::vector<AdminScore> SqliteScoreAdmin::unhide(const std::vector<std::int64_t> &ids)
{
    return sqliteWork([&] {
        SqliteTransaction transaction(state_->db);
        std::vector<AdminScore> shown;
        auto update = state_->db.prepare(
            "UPDATE scores SET hidden_at = NULL, hidden_by = NULL, hidden_reason = NULL WHERE id = ?1");
        for (AdminScore &row : state_->rowsOf(ids)) {
            // A row that is not hidden is neither updated nor returned.
            if (!row.hiddenAtMs)
                continue;
            update.reset();
            update.bind(1, row.score.id);
            update.step();
            row.hiddenAtMs.reset();
            row.hiddenBy.clear();
            row.hiddenReason.clear();
            shown.push_back(std::move(row));
        }
        update.reset();
        transaction.commit();
        return shown;
    });
}

std::vector<ScoreRecord> SqliteScoreAdmin::records()
{
    return sqliteWork([&] {
        // A plain BEGIN takes no write lock. The transaction is ended by the destructor's
        // ROLLBACK, which loses nothing, since only reads ran.
        SqliteTransaction transaction(state_->db, "BEGIN");
        // The two placed_ columns move hidden_at from position 5 to 7, so readRow() does not fit
        // this query.
        auto query = state_->db.prepare(
            "SELECT id, name, attempts, seconds, accepted_at, placed_rank, placed_count, hidden_at, hidden_by, "
            "hidden_reason, client_address FROM scores ORDER BY id");
        std::vector<ScoreRecord> rows;
        while (query.step()) {
            ScoreRecord row;
            row.id = query.integer(0);
            row.name = query.text(1);
            row.attempts = query.integer(2);
            row.seconds = query.integer(3);
            row.acceptedAtMs = query.integer(4);
            row.placedRank = query.integer(5);
            row.placedCount = query.integer(6);
            if (!query.isNull(7))
                row.hiddenAtMs = query.integer(7);
            row.hiddenBy = query.text(8);
            row.hiddenReason = query.text(9);
            row.address = query.text(10);
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

} // namespace duplora::scores
