#pragma once

#include <string>
#include <sys/types.h>

namespace duplora::scores {

// The SQLite file, held by one service for its lifetime. Two services on one
// file would each keep their own ranks and counts and disagree; the second is
// refused at start. A file the service cannot write is refused too, instead of
// starting and then refusing every post.
//
// The hold is an flock() on the file itself, so that every path to the file
// (a link, another spelling) meets it; SQLite's own locks are fcntl() locks,
// which flock() does not touch on Linux. The descriptor also keeps the file's
// identity: a file deleted or replaced while the service runs is noticed, so
// that posts are refused (503) instead of going to a file nobody will open again.
//
// The file is named by its path alone. A name SQLite would read as a URI
// ("file:...", with or without a host or a query) is refused, and so is
// ":memory:"; every other spelling (relative, through links, with "..") is
// resolved to the file's absolute path, which is what SQLite is then given:
// the file locked and watched is the file SQLite opens.
class DatabaseFileLock {
public:
    // Opens (creating it when missing) and locks the file. Throws
    // std::runtime_error with one line naming the file and, when another
    // process holds it, that process.
    explicit DatabaseFileLock(const std::string &path);
    ~DatabaseFileLock();
    DatabaseFileLock(const DatabaseFileLock &) = delete;
    DatabaseFileLock &operator=(const DatabaseFileLock &) = delete;

    // The file's absolute path, without links: the name to open it by.
    const std::string &path() const { return path_; }

    // False once the file has been deleted, or another file stands at its path.
    bool stillInPlace() const;

    // The process that holds an flock() on the file with this device and
    // inode, from /proc/locks; 0 when none is found.
    static pid_t holder(dev_t device, ino_t inode);

private:
    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace duplora::scores
