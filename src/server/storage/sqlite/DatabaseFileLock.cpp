/*
 * Keeps a second service off an SQLite file by holding an flock on it for as long as the object
 * lives. The constructor opens or creates the file, notes its device and inode, makes the path
 * absolute and takes the lock without waiting; a failure on the way throws. Device and inode later
 * show whether the path still leads to the locked file.
 */
#include "DatabaseFileLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace duplora::scores {

namespace {

[[noreturn]] void refuse(const std::string &path, const std::string &why)
{
    throw std::runtime_error(path + ": " + why);
}

} // namespace

DatabaseFileLock::DatabaseFileLock(const std::string &path) : path_(path)
{
    // open() would take the whole URI as a plain file name and lock a different file from the one
    // SQLite uses.
    if (path.starts_with("file:"))
        refuse(path, "a database URI is not taken; name the SQLite file by its path");
    if (path.empty() || path == ":memory:")
        refuse(path, "name the SQLite file by its path");
    // O_CREAT lets a new database be locked before SQLite first opens it. O_CLOEXEC matters
    // because an flock lasts while any copy of the descriptor is open, even in a child program.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) {
        const int error = errno;
        if (error == EACCES || error == EROFS || error == EPERM)
            refuse(path, std::string("the database file cannot be written: ") + std::strerror(error));
        refuse(path, std::string("cannot open the database file: ") + std::strerror(error));
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd_);
        refuse(path, "is not a regular file");
    }
    device_ = status.st_dev;
    inode_ = status.st_ino;
    // The file exists now: its absolute path is where SQLite opens it (a path
    // that starts with / is never a URI) and where the watch looks.
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        const int error = errno;
        ::close(fd_);
        refuse(path, std::string("cannot resolve the database file's path: ") + std::strerror(error));
    }
    path_ = resolved;
    std::free(resolved);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        if (error != EWOULDBLOCK)
            refuse(path, std::string("cannot lock the database file: ") + std::strerror(error));
        const pid_t other = holder(device_, inode_);
        refuse(path, "is in use by another duplora-scores" +
                         (other > 0 ? " (process " + std::to_string(other) + ")" : std::string()) +
                         "; one service per database file");
    }
}

// Close SQLite's connections first: closing any descriptor of a file drops the process's fcntl
// locks on it.
DatabaseFileLock::~DatabaseFileLock()
{
    ::close(fd_);  // and with it the lock
}

bool DatabaseFileLock::stillInPlace() const
{
    // A deleted file stays open with no links left, even if a new one has taken its name.
    struct stat open {};
    if (::fstat(fd_, &open) != 0 || open.st_nlink == 0)
        return false;
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0)
        return false;
    return named.st_dev == device_ && named.st_ino == inode_;
}

// Serves the error message alone; 0 means that no holder was found.
pid_t DatabaseFileLock::holder(dev_t device, ino_t inode)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        // A waiting request has "->" in this place and is skipped.
        if (!(fields >> number >> kind) || kind != "FLOCK")
            continue;
        if (!(fields >> mode >> access >> pid >> where))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long node = 0;
        // Device numbers are hexadecimal, the inode decimal: 08:01:5678 is major 8, minor 1, inode
        // 5678.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &node) != 3)
            continue;
        if (makedev(major, minor) == device && node == inode)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

} // namespace duplora::scores
