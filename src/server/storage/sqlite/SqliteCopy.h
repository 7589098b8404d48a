#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace duplora::scores {

// Whole copies of the scores' SQLite file, made and put back by the operator
// beside (backup) or instead of (restore) a running service.
//
// A copy is written to a temporary file in the folder of its destination,
// checked there (PRAGMA integrity_check, the schema version, the scores'
// table), written to the disk (fsync) and only then renamed into place, so
// that the destination is either what it was or the whole, checked copy. A
// copy is a single file in rollback-journal mode: it needs no -wal beside it.

// A refusal that changed nothing: a destination that exists, a copy that is
// damaged or of a newer schema, a file a service holds. what() is one line.
class CopyRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CopyFacts {
    std::int64_t scores = 0;  // rows in the copy, hidden ones too
    int schemaVersion = 0;
};

// SQLite's online backup of `database` (a file a service may be writing) in
// one read transaction: a consistent state that holds every commit before it,
// while the service goes on writing. An existing `target` is replaced only
// when `replace`. Throws CopyRefused, or std::runtime_error (the database).
CopyFacts backupSqliteFile(const std::string &database, const std::string &target, bool replace);

struct RestoreFacts {
    CopyFacts copy;
    bool replacedFile = false;  // false: `database` did not exist before
    bool removedLog = false;    // the old file's -wal or -shm was removed
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

// Puts the copy `copy` in place of the file `database`: refused while a
// service holds that file. The old file's -wal and -shm are removed before the
// copy is renamed in, so that nothing of the old file is ever read as the
// copy's. The file keeps the old file's owner, group and mode (a new file:
// the folder's owner and group), so that the service's user can open it.
// Throws CopyRefused, or std::runtime_error.
RestoreFacts restoreSqliteFile(const std::string &copy, const std::string &database);

} // namespace duplora::scores
