/*
 * Makes a checked copy of an SQLite database and gives it its final name in one step. Backup and
 * restore share one path: the names are checked, copyInto() fills a temporary file beside the
 * destination and tests it, the file is synced, then it is named and its folder synced. Restore
 * also holds an flock() on an existing old file until the end and gives the copy that file's owner
 * and mode. CopyRefused stands for what the operator can put right; other failures are a plain
 * std::runtime_error, which sqliteWork() also makes of SQLite's errors.
 */
#include "SqliteCopy.h"

#include "DatabaseFileLock.h"
#include "Sqlite.h"
#include "SqliteScoreTable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace duplora::scores {

namespace {

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The part before the last slash: "scores.db" gives ".", "/scores.db" gives "/", "/srv/scores.db"
// gives "/srv".
std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file's absolute path, without links; throws when it does not exist.
std::string existingFile(const std::string &path, const char *what)
{
    if (path.starts_with("file:") || path.empty() || path == ":memory:")
        throw CopyRefused("give the " + std::string(what) + " by its path, not as a URI");
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        throw CopyRefused(systemError("cannot find the " + std::string(what) + " " + path));
    struct stat status {};
    if (::stat(resolved, &status) != 0 || !S_ISREG(status.st_mode))
        throw CopyRefused(path + ": the " + std::string(what) + " is not a regular file");
    return resolved;
}

// Serves files and, with O_DIRECTORY, folders: a new name is sure to survive a power cut only once
// its folder has been synced.
void syncPath(const std::string &path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(systemError("cannot open " + path));
    const int synced = ::fsync(fd);
    // Kept because close() may overwrite errno before the message is built.
    const int error = errno;
    ::close(fd);
    if (synced != 0) {
        errno = error;
        throw std::runtime_error(systemError("cannot write " + path + " to the disk"));
    }
}

// A connection that only reads: the source of a copy is never changed.
struct ReadOnly {
    struct Close {
        void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Close> db;

    explicit ReadOnly(const std::string &path)
    {
        sqlite3 *handle = nullptr;
        const int code = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        db.reset(handle);
        if (code != SQLITE_OK)
            throw SqliteError(code, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code));
        // Waits up to 10 seconds for a lock that a writer holds, instead of failing at once.
        sqlite3_busy_timeout(handle, 10000);
    }
};

// A temporary file beside the destination that is removed unless kept.
class PartFile {
public:
    explicit PartFile(const std::string &destination)
    {
        // mkstemp() replaces the six X's and creates the file with mode 0600. The same folder
        // means the same file system, which rename() and link() both need.
        std::string name = destination + ".part-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            throw std::runtime_error(systemError("cannot write beside " + destination));
        ::close(fd);
        path_ = name;
    }
    ~PartFile()
    {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            // What SQLite may have left of it while it was written.
            ::unlink((path_ + "-journal").c_str());
            ::unlink((path_ + "-wal").c_str());
            ::unlink((path_ + "-shm").c_str());
        }
    }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    const std::string &path() const { return path_; }
    void kept() { path_.clear(); }

private:
    std::string path_;
};

// Copies `source` into the file `part` with SQLite's backup, in one step: the
// whole database as one read transaction saw it. In WAL mode that transaction
// keeps no writer waiting. Then checks the copy and makes it a file of its own.
CopyFacts copyInto(sqlite3 *source, const std::string &part, const std::string &what)
{
    // Not created here: mkstemp() has already made the empty file. The connection closes on
    // return, so the callers sync a finished file.
    SqliteDatabase copy(part, false);
    sqlite3_backup *backup = sqlite3_backup_init(copy.handle(), "main", source, "main");
    if (!backup)
        throw SqliteError(sqlite3_errcode(copy.handle()), sqlite3_errmsg(copy.handle()));
    int code = SQLITE_OK;
    for (int tries = 0; tries < 1000; ++tries) {
        // -1 asks for all pages in one call. A lock is waited out with up to 1000 sleeps of 10 ms,
        // about 10 seconds, beside the source's own busy timeout.
        code = sqlite3_backup_step(backup, -1);
        if (code != SQLITE_BUSY && code != SQLITE_LOCKED)
            break;
        sqlite3_sleep(10);
    }
    // Comes before the throws below, so that the backup is freed on every path and the copy's
    // connection can be used again.
    sqlite3_backup_finish(backup);
    // An extended code keeps its primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267
    // & 0xff is 11, SQLITE_CORRUPT.
    if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB)
        throw CopyRefused("the " + what + " is damaged or none: " + sqlite3_errstr(code));
    if (code != SQLITE_DONE)
        throw SqliteError(code, std::string("the copy failed: ") + sqlite3_errstr(code));

    // The copy of a WAL database is marked as WAL too. Rollback mode keeps all content in the one
    // file that the callers sync and name.
    copy.execute("PRAGMA journal_mode = DELETE");
    auto integrity = copy.prepare("PRAGMA integrity_check(1)");
    if (!integrity.step() || integrity.text(0) != "ok")
        throw CopyRefused("the " + what + " is damaged (integrity_check: " + integrity.text(0) + ")");
    CopyFacts facts;
    auto version = copy.prepare("PRAGMA user_version");
    version.step();
    facts.schemaVersion = static_cast<int>(version.integer(0));
    if (facts.schemaVersion > SqliteScoreTable::schemaVersion())
        throw CopyRefused("the " + what + " has schema version " + std::to_string(facts.schemaVersion) +
                          ", newer than this program's " + std::to_string(SqliteScoreTable::schemaVersion()));
    auto table = copy.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'scores'");
    table.step();
    // An empty file is a valid database to SQLite and passes the integrity check, but its
    // user_version is 0, so it is refused here.
    if (facts.schemaVersion < 1 || table.integer(0) != 1)
        throw CopyRefused("the " + what + " holds no scores of duplora-scores");
    auto rows = copy.prepare("SELECT count(*) FROM scores");
    rows.step();
    facts.scores = rows.integer(0);
    return facts;
}

} // namespace

CopyFacts backupSqliteFile(const std::string &database, const std::string &target, bool replace)
{
    std::string source;
    try {
        source = existingFile(database, "database file");
    } catch (const CopyRefused &error) {
        throw std::runtime_error(error.what());  // as every command answers a missing database
    }
    struct stat found {};
    if (::stat(target.c_str(), &found) == 0) {
        if (S_ISDIR(found.st_mode))
            throw CopyRefused(target + " is a folder; name the backup's file");
        struct stat original {};
        // Device and inode together identify the file itself, so a hard or symbolic link to the
        // database is caught as well.
        if (::stat(source.c_str(), &original) == 0 && found.st_dev == original.st_dev && found.st_ino == original.st_ino)
            throw CopyRefused(target + " is the database itself");
        if (!replace)
            throw CopyRefused(target + " exists; give --force to replace it");
    } else if (errno != ENOENT) {
        throw CopyRefused(systemError("cannot use " + target));
    }
    struct stat folder {};
    if (::stat(folderOf(target).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        throw CopyRefused("the folder " + folderOf(target) + " does not exist");

    PartFile part(target);
    const CopyFacts facts = sqliteWork([&] {
        ReadOnly from(source);
        try {
            return copyInto(from.db.get(), part.path(), "database");
        } catch (const CopyRefused &error) {
            throw std::runtime_error(error.what());  // the running database's fault, not the operator's
        }
    });
    // The content reaches the disk before the name does: after a crash the target must not name a
    // half-written file.
    syncPath(part.path(), O_RDONLY);
    if (replace) {
        if (::rename(part.path().c_str(), target.c_str()) != 0)
            throw std::runtime_error(systemError("cannot rename the copy to " + target));
    } else {
        // A link fails when the name has been taken meanwhile: nothing is overwritten.
        if (::link(part.path().c_str(), target.c_str()) != 0) {
            if (errno == EEXIST)
                throw CopyRefused(target + " exists; give --force to replace it");
            throw std::runtime_error(systemError("cannot name the copy " + target));
        }
    }
    // Without `replace` the target is a second name of the same file, so the destructor removes
    // just the temporary name and the copy stays.
    if (replace)
        part.kept();
    syncPath(folderOf(target), O_RDONLY | O_DIRECTORY);
    return facts;
}

RestoreFacts restoreSqliteFile(const std::string &copy, const std::string &database)
{
    const std::string from = existingFile(copy, "copy");
    if (database.starts_with("file:") || database.empty() || database == ":memory:")
        throw CopyRefused("give the database file by its path, not as a URI");
    // The database by its absolute path: a link is followed to the file it names.
    std::string target = database;
    // ENOENT means a database that does not exist yet; its path is then used as given and the copy
    // becomes a new file.
    if (char resolved[PATH_MAX]; ::realpath(database.c_str(), resolved))
        target = resolved;
    else if (errno != ENOENT)
        throw CopyRefused(systemError("cannot use " + database));
    struct stat folder {};
    if (::stat(folderOf(target).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        throw CopyRefused("the folder " + folderOf(target) + " does not exist");
    if (target == from)
        throw CopyRefused(copy + " is the database itself");

    RestoreFacts facts;
    // The old file, held as a service holds it: no service can start on it
    // while the copy goes in, and one that runs refuses the restore.
    int held = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    struct stat old {};
    if (held >= 0) {
        ::fstat(held, &old);
        if (::flock(held, LOCK_EX | LOCK_NB) != 0) {
            ::close(held);
            const pid_t other = DatabaseFileLock::holder(old.st_dev, old.st_ino);
            throw CopyRefused(target + " is in use by a running duplora-scores" +
                              (other > 0 ? " (process " + std::to_string(other) + ")" : std::string()) +
                              "; stop the service first");
        }
        facts.replacedFile = true;
        facts.owner = old.st_uid;
        facts.group = old.st_gid;
        // Drops the file type and keeps the permission bits: 0100640 becomes 0640.
        facts.mode = old.st_mode & 07777;
    } else if (errno == ENOENT) {
        facts.owner = folder.st_uid;
        facts.group = folder.st_gid;
        // umask() can be read only by setting it, so it is put back at once. With a mask of 022 a
        // new file gets 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        facts.mode = 0666 & ~mask;
    } else {
        throw std::runtime_error(systemError("cannot open " + target));
    }
    // Declared before `part` and so destroyed after it: the flock() lasts until the copy is in
    // place and the folder synced. Closing the descriptor releases it; -1 means there was no old
    // file.
    struct Unlock {
        int fd;
        ~Unlock()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } unlock{held};

    PartFile part(target);
    // A damaged or foreign copy is refused here, before anything of the old database has been
    // touched.
    facts.copy = sqliteWork([&] {
        ReadOnly source(from);
        return copyInto(source.db.get(), part.path(), "copy");
    });
    const int fd = ::open(part.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(systemError("cannot open " + part.path()));
    struct stat written {};
    ::fstat(fd, &written);
    bool owned = true;
    // Skipped when owner and group already fit, so a user who restores their own file needs no
    // root rights.
    if (written.st_uid != facts.owner || written.st_gid != facts.group)
        owned = ::fchown(fd, facts.owner, facts.group) == 0;
    const int chownError = errno;
    // The mode comes after the owner, because a chown can clear the set-user-ID and set-group-ID
    // bits. The chain stops at the first failure, so `error` holds that call's errno.
    const bool moded = owned && ::fchmod(fd, facts.mode) == 0;
    const bool synced = moded && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!owned) {
        errno = chownError;
        throw std::runtime_error(systemError("cannot give the file the owner " + std::to_string(facts.owner) + ":" +
                                             std::to_string(facts.group) + " of " + target +
                                             " (run restore as root or as that user)"));
    }
    if (!synced) {
        errno = error;
        throw std::runtime_error(systemError("cannot write " + part.path()));
    }

    // The old file's log and its index go first: a -wal left beside the copy
    // would be read, and written back, as if it were the copy's.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        // A missing side file is normal and passes as ENOENT. A removed -journal does not set
        // removedLog, which speaks of -wal and -shm only.
        const std::string log = target + suffix;
        if (::unlink(log.c_str()) == 0)
            facts.removedLog = facts.removedLog || std::string(suffix) != "-journal";
        else if (errno != ENOENT)
            throw std::runtime_error(systemError("cannot remove " + log));
    }
    if (::rename(part.path().c_str(), target.c_str()) != 0)
        throw std::runtime_error(systemError("cannot rename the copy to " + target));
    part.kept();
    syncPath(folderOf(target), O_RDONLY | O_DIRECTORY);
    return facts;
}

} // namespace duplora::scores
