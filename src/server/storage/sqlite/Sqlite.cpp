/*
 * Turns SQLite's C calls into owned handles and exceptions. A SqliteDatabase opens the connection
 * and prepares statements; a SqliteStatement is bound, stepped, read while step() gives true, and
 * reset before it is bound again, since SQLite refuses a bind on a running statement. A
 * SqliteTransaction puts such work between BEGIN and COMMIT.
 */
#include "Sqlite.h"

#include <sqlite3.h>

namespace {

[[noreturn]] void fail(sqlite3 *db, int code)
{
    throw SqliteError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

} // namespace

void SqliteDatabase::Close::operator()(sqlite3 *db) const
{
    // close_v2 lets a statement outlive its connection: SQLite frees the connection once the last
    // statement is finalized.
    sqlite3_close_v2(db);
}

void SqliteStatement::Finalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

SqliteDatabase::SqliteDatabase(const std::string &path, bool create)
{
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // Owned before the check: SQLite usually gives a handle even when opening fails, and that one
    // must be closed too.
    db_.reset(db);
    if (code != SQLITE_OK)
        fail(db, code);
    sqlite3_extended_result_codes(db, 1);
}

void SqliteDatabase::execute(const char *sql)
{
    char *message = nullptr;
    const int code = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        throw SqliteError(code, text);
    }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql)
{
    sqlite3_stmt *statement = nullptr;
    const int code = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK)
        fail(db_.get(), code);
    return SqliteStatement(db_.get(), statement);
}

std::int64_t SqliteDatabase::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db_.get());
}

SqliteStatement &SqliteStatement::bind(int index, std::int64_t value)
{
    if (const int code = sqlite3_bind_int64(statement_.get(), index, value); code != SQLITE_OK)
        fail(db_, code);
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go right
    // after the call.
    const int code = sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
    if (code != SQLITE_OK)
        fail(db_, code);
    return *this;
}

bool SqliteStatement::step()
{
    const int code = sqlite3_step(statement_.get());
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    fail(db_, code);
}

void SqliteStatement::reset()
{
    // The result repeats the last step's error, which step() has already thrown. A parameter not
    // bound again reads as NULL.
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
}

std::int64_t SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(statement_.get(), column);
}

std::string SqliteStatement::text(int column) const
{
    // Text first, then its length: a conversion to UTF-8 may change the byte count. NULL reads as
    // an empty string; isNull() tells the two apart.
    const auto *bytes = sqlite3_column_text(statement_.get(), column);
    return bytes ? std::string(reinterpret_cast<const char *>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)))
                 : std::string();
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

SqliteTransaction::SqliteTransaction(SqliteDatabase &db, const char *begin) : db_(db)
{
    db_.execute(begin);
}

SqliteTransaction::~SqliteTransaction()
{
    if (open_) {
        try {
            db_.execute("ROLLBACK");
        } catch (const SqliteError &) {
            // SQLite may have rolled back by itself already (a full disk, an I/O error).
        }
    }
}

void SqliteTransaction::commit()
{
    db_.execute("COMMIT");
    // Reached only when COMMIT succeeded; otherwise the destructor still rolls back.
    open_ = false;
}
