/*
 * Reads and changes the stored scores for an operator over one database connection, with a time
 * limit on every statement sent here. Reads are single statements, and the rows of full scores
 * pass through one shared column list. Hiding and unhiding go through State::change, which checks
 * the ids, updates and commits in one transaction; load fills the table in a longer one, under an
 * advisory lock. A failure inside a transaction rolls it back if the connection still works and
 * then goes on to the caller, database errors as std::runtime_error.
 */
#include "PostgresScoreAdmin.h"

#include "Cp1252.h"
#include "PostgresSchema.h"
#include "ScoreWire.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace duplora::scores {

namespace {

constexpr auto Timeout = std::chrono::seconds(30);
// readRow picks fields by their position in this list, so a column added or moved here needs the
// same change there.
constexpr const char *Columns =
    "id, name, attempts, seconds, accepted_at, hidden_at, hidden_by, hidden_reason, client_address";

AdminScore readRow(const PgResult &result, int row)
{
    AdminScore score;
    score.score.id = result.integer(row, 0);
    // A name that utf8ToCp1252 gives no value for reaches shownName as empty text, so one such row
    // does not fail the whole listing.
    score.score.name = duplora::shownName(utf8ToCp1252(result.text(row, 1)).value_or(std::string()));
    score.score.attempts = static_cast<std::int32_t>(result.integer(row, 2));
    score.score.seconds = static_cast<std::int32_t>(result.integer(row, 3));
    score.score.acceptedAtMs = result.integer(row, 4);
    if (!result.isNull(row, 5)) {
        score.hiddenAtMs = result.integer(row, 5);
        score.hiddenBy = std::string(result.text(row, 6));
        score.hiddenReason = std::string(result.text(row, 7));
    }
    if (!result.isNull(row, 8))
        score.address = std::string(result.text(row, 8));
    return score;
}

std::vector<AdminScore> readRows(const PgResult &result)
{
    std::vector<AdminScore> rows;
    for (int row = 0; row < result.rows(); ++row)
        rows.push_back(readRow(result, row));
    return rows;
}

// The ids as an array literal for $1::bigint[].
std::string idArray(const std::vector<std::int64_t> &ids)
{
    std::vector<std::string> texts;
    for (const std::int64_t id : ids)
        texts.push_back(std::to_string(id));
    return pgTextArray(texts);
}

// Translates PgError alone; NoSuchScore and TableNotEmpty pass through with their types, so a
// caller can still tell them apart.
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

    // In one transaction: throws NoSuchScore (rolled back) for an id that
    // names no score, else runs `update` over the ids and commits.
    std::vector<AdminScore> change(const std::vector<std::int64_t> &ids, const std::string &update,
                                   std::vector<std::optional<std::string>> parameters)
    {
        return refusing([&] {
            db->execScript("BEGIN", Timeout);
            try {
                const auto found = db->exec("SELECT id FROM scores WHERE id = ANY($1::bigint[])", {idArray(ids)},
                                            Timeout);
                // Looks up each id instead of comparing counts, so an id given twice passes and
                // the message can name the missing one. For ids 4, 4 and 9 with only row 4 stored,
                // the call ends at 9 before anything is updated. Without any ids the update
                // matches nothing and the result is empty.
                for (const auto id : ids) {
                    bool there = false;
                    for (int row = 0; row < found.rows() && !there; ++row)
                        there = found.integer(row, 0) == id;
                    if (!there)
                        throw NoSuchScore("no score has the id " + std::to_string(id));
                }
                // The ids become $1 here, which is why the callers' own parameters count from $2
                // in their SQL.
                parameters.insert(parameters.begin(), idArray(ids));
                // RETURNING yields just the rows that the update's WHERE let through: hiding 3 and
                // 5 when 5 is hidden already returns 3 alone.
                auto changed = readRows(db->exec(update + " RETURNING " + Columns, parameters, Timeout));
                db->execScript("COMMIT", Timeout);
                // PostgreSQL promises no order for RETURNING.
                std::sort(changed.begin(), changed.end(),
                          [](const AdminScore &a, const AdminScore &b) { return a.score.id < b.score.id; });
                return changed;
            } catch (...) {
                // A broken connection cannot carry a ROLLBACK, and trying would hide the first
                // error behind a second. The server drops an uncommitted transaction when its
                // connection ends.
                if (!db->broken())
                    db->execScript("ROLLBACK", Timeout);
                throw;
            }
        });
    }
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
        // Without a name filter this stays nullopt and goes out as SQL NULL, which switches its
        // condition off; the address works the same way.
        std::optional<std::string> name;
        if (filter.name)
            name = cp1252ToUtf8(*filter.name);
        // The numbers follow the parameter list, not the SQL: $3 is the limit and $4 the address.
        // Without a start time the smallest 64-bit value lets every row pass. The limit is capped
        // because LIMIT takes a signed bigint.
        return readRows(state_->db->exec(
            std::string("SELECT ") + Columns +
                " FROM scores WHERE accepted_at >= $1 AND ($2::text IS NULL OR btrim(name, ' ') = $2) "
                "AND ($4::text IS NULL OR client_address = $4) ORDER BY id DESC LIMIT $3",
            {std::to_string(filter.sinceMs.value_or(std::numeric_limits<std::int64_t>::min())), name,
             std::to_string(std::min<std::size_t>(filter.limit, INT64_MAX)), filter.address},
            Timeout));
    });
}

// A score that is hidden already is not matched, so it keeps its first time, moderator and reason.
std::vector<AdminScore> PostgresScoreAdmin::hide(const std::vector<std::int64_t> &ids, const Moderation &moderation)
{
    return state_->change(ids,
                          "UPDATE scores SET hidden_at = $2, hidden_by = $3, hidden_reason = $4 "
                          "WHERE id = ANY($1::bigint[]) AND hidden_at IS NULL",
                          {std::to_string(moderation.atMs), moderation.by, moderation.reason});
}

std::vector<AdminScore> PostgresScoreAdmin::unhide(const std::vector<std::int64_t> &ids)
{
    return state_->change(ids,
                          "UPDATE scores SET hidden_at = NULL, hidden_by = NULL, hidden_reason = NULL "
                          "WHERE id = ANY($1::bigint[]) AND hidden_at IS NOT NULL",
                          {});
}

std::int64_t PostgresScoreAdmin::count()
{
    return refusing([&] { return state_->db->exec("SELECT count(*) FROM scores", {}, Timeout).integer(0, 0); });
}

// Fewer attempts win, then fewer seconds, then the lower id: 3 attempts in 90 seconds come before
// 4 attempts in 20.
std::vector<std::int64_t> PostgresScoreAdmin::bestIds(std::size_t limit)
{
    return refusing([&] {
        const auto found = state_->db->exec(
            "SELECT id FROM scores WHERE hidden_at IS NULL ORDER BY attempts, seconds, id LIMIT $1",
            {std::to_string(std::min<std::size_t>(limit, INT64_MAX))}, Timeout);
        std::vector<std::int64_t> ids;
        for (int row = 0; row < found.rows(); ++row)
            ids.push_back(found.integer(row, 0));
        return ids;
    });
}

// The rows bring their own ids, which does not advance the sequence, so it is set before the
// commit: after a largest id of 42 the next is 43, and with an empty table it is 1.
void PostgresScoreAdmin::load(const std::vector<ScoreRecord> &records, bool replace)
{
    // Bounds the size of one INSERT: 12000 records go out as 5000, 5000 and 2000, all in the same
    // transaction.
    constexpr std::size_t Batch = 5000;
    constexpr auto LoadTimeout = std::chrono::minutes(10);
    refusing([&] {
        auto &db = *state_->db;
        db.execScript("BEGIN", Timeout);
        try {
            // No instance inserts meanwhile: each takes this lock first.
            db.exec("SELECT pg_advisory_xact_lock(22161207773408865)", {}, Timeout);
            // Counted under the lock, so no instance can add a score between this check and the
            // commit. TRUNCATE belongs to the transaction too, and a later failure brings the old
            // scores back.
            if (db.exec("SELECT count(*) FROM scores", {}, Timeout).integer(0, 0) > 0) {
                if (!replace)
                    throw TableNotEmpty("the PostgreSQL table holds scores already; give --replace to replace them");
                db.execScript("TRUNCATE scores", Timeout);
            }
            for (std::size_t first = 0; first < records.size(); first += Batch) {
                const std::size_t end = std::min(records.size(), first + Batch);
                // One array per column keeps a statement at 11 parameters however many rows it
                // carries. The order of `values`, of the unnest arguments and of the names in
                // r(...) must agree.
                std::vector<std::vector<std::string>> columns(11);
                for (std::size_t i = first; i < end; ++i) {
                    const ScoreRecord &r = records[i];
                    const std::string values[] = {
                        std::to_string(r.id), r.name, std::to_string(r.attempts), std::to_string(r.seconds),
                        std::to_string(r.acceptedAtMs), std::to_string(r.placedRank), std::to_string(r.placedCount),
                        r.hiddenAtMs ? std::to_string(*r.hiddenAtMs) : std::string(), r.hiddenBy, r.hiddenReason,
                        r.address};
                    for (std::size_t c = 0; c < columns.size(); ++c)
                        columns[c].push_back(values[c]);
                }
                std::vector<std::optional<std::string>> parameters;
                for (const auto &column : columns)
                    parameters.emplace_back(pgTextArray(column));
                // A hidden score keeps who hid it and why; a shown one has neither.
                db.exec("INSERT INTO scores (id, name, attempts, seconds, accepted_at, placed_rank, placed_count, "
                        "hidden_at, hidden_by, hidden_reason, client_address) "
                        "SELECT i, n, a, s, t, pr, pc, nullif(h, '')::bigint, "
                        "CASE WHEN h = '' THEN NULL ELSE hb END, CASE WHEN h = '' THEN NULL ELSE hr END, "
                        "nullif(ad, '') FROM unnest($1::bigint[], $2::text[], $3::integer[], $4::integer[], "
                        "$5::bigint[], $6::bigint[], $7::bigint[], $8::text[], $9::text[], $10::text[], $11::text[]) "
                        "AS r(i, n, a, s, t, pr, pc, h, hb, hr, ad)",
                        parameters, LoadTimeout);
            }
            // The next post's id follows the largest copied one.
            db.exec("SELECT setval(pg_get_serial_sequence('scores', 'id'), coalesce(max(id), 1), max(id) IS NOT NULL) "
                    "FROM scores", {}, Timeout);
            db.execScript("COMMIT", Timeout);
        } catch (...) {
            if (!db.broken())
                db.execScript("ROLLBACK", Timeout);
            throw;
        }
        return 0;
    });
}

} // namespace duplora::scores
