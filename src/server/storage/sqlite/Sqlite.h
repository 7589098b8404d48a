#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// Small owners for SQLite's C API: a connection and a prepared statement. Every
// result code that is not success becomes a SqliteError carrying SQLite's message.

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string &message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// What `work` returns; a SqliteError it throws becomes a plain one-line
// std::runtime_error that says the SQLite database failed, for the operator's
// commands, whose callers know nothing of SQLite.
template <class Work>
auto sqliteWork(Work work)
{
    try {
        return work();
    } catch (const SqliteError &error) {
        throw std::runtime_error("the SQLite database: " + std::string(error.what()));
    }
}

class SqliteStatement;

class SqliteDatabase {
public:
    // Opens (and creates, when `create`) the database file.
    SqliteDatabase(const std::string &path, bool create);
    SqliteDatabase(SqliteDatabase &&) noexcept = default;
    SqliteDatabase &operator=(SqliteDatabase &&) noexcept = default;

    // Runs one or more statements that return no rows.
    void execute(const char *sql);
    SqliteStatement prepare(std::string_view sql);
    std::int64_t lastInsertId() const;
    sqlite3 *handle() const { return db_.get(); }

private:
    struct Close {
        void operator()(sqlite3 *db) const;
    };
    std::unique_ptr<sqlite3, Close> db_;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteStatement &&) noexcept = default;
    SqliteStatement &operator=(SqliteStatement &&) noexcept = default;

    // Parameters count from 1, as in SQLite.
    SqliteStatement &bind(int index, std::int64_t value);
    SqliteStatement &bind(int index, std::string_view text);
    // True while a row is there to read; false when the statement is done.
    bool step();
    // Ready to run again, with the bindings cleared.
    void reset();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3 *db, sqlite3_stmt *statement) : db_(db), statement_(statement) {}
    struct Finalize {
        void operator()(sqlite3_stmt *statement) const;
    };
    sqlite3 *db_;
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// BEGIN on construction, ROLLBACK on destruction unless commit() ran.
class SqliteTransaction {
public:
    SqliteTransaction(SqliteDatabase &db, const char *begin = "BEGIN IMMEDIATE");
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction &) = delete;
    SqliteTransaction &operator=(const SqliteTransaction &) = delete;
    void commit();

private:
    SqliteDatabase &db_;
    bool open_ = true;
};
