// The process settings' system calls on Linux.
#include "OperatingSystem.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Implements the process settings' system calls: it reads or takes environment variables, wipes
// memory, leaves pages out of core dumps and loads small files. The environment is the only state
// the functions share, and environ has no lock, so no other thread may change it while a variable
// is being taken.
extern char **environ;

namespace os {

std::optional<std::string> environmentVariable(const char *name)
{
    if (const char *value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

// Every entry that holds the variable is overwritten, name and value, where it
// stands, after unsetenv() has taken the pointers out of environ; the first
// entry's value is the one that getenv() gives.
bool takeEnvironmentVariable(const char *name, const std::function<void(std::string_view)> &keep)
{
    const std::size_t nameLength = std::strlen(name);
    std::vector<char *> entries;
    for (char **entry = environ; entry && *entry; ++entry) {
        // The '=' test keeps longer names out: AB matches "AB=1" but not "ABC=1".
        if (std::strncmp(*entry, name, nameLength) == 0 && (*entry)[nameLength] == '=')
            entries.push_back(*entry);
    }
    if (entries.empty())
        return false;
    // The view points into the entry itself, which is zeroed below, so keep must copy what it
    // needs before it returns.
    keep(std::string_view(entries.front() + nameLength + 1));
    unsetenv(name);
    for (char *entry : entries)
        explicit_bzero(entry, std::strlen(entry));
    return true;
}

void keepOutOfDumps(void *data, std::size_t size)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    // madvise works on whole pages. With 4096-byte pages, a size of 6000 leaves a remainder of
    // 1904 and the call is skipped silently.
    if (pageSize > 0 && reinterpret_cast<std::uintptr_t>(data) % static_cast<std::uintptr_t>(pageSize) == 0
        && size % static_cast<std::size_t>(pageSize) == 0)
        madvise(data, size, MADV_DONTDUMP);
}

void wipe(void *data, std::size_t size)
{
    explicit_bzero(data, size);
}

SmallFile readSmallFile(const std::string &path, std::size_t maxSize)
{
    SmallFile file;
    // Non-blocking, so that a FIFO in the file's place cannot hold up the start.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // For these two errors the outcome stays at its default, Missing.
        if (errno != ENOENT && errno != ENOTDIR) {
            file.outcome = SmallFile::Outcome::Refused;
            file.problem = std::string(" cannot be read (") + std::strerror(errno) + "); skipped";
        }
        return file;
    }
    struct stat status {};
    const char *refused = nullptr;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        refused = " is not a regular file; skipped";
    } else {
        std::array<char, 4096> buffer;
        ssize_t got = 0;
        // The size is tested before each read, so text exceeds maxSize by at most one buffer. With
        // maxSize 65536, a file of exactly that size is accepted after a read returning 0, while
        // one more byte gets it refused.
        while (file.text.size() <= maxSize && (got = read(fd, buffer.data(), buffer.size())) > 0)
            file.text.append(buffer.data(), static_cast<std::size_t>(got));
        explicit_bzero(buffer.data(), buffer.size());
        if (got < 0)
            refused = " cannot be read; skipped";
        else if (file.text.size() > maxSize)
            refused = " is larger than 64 KiB; skipped";
    }
    close(fd);
    if (refused) {
        // Wiped first, because clear() only resets the length and leaves the bytes in memory.
        explicit_bzero(file.text.data(), file.text.size());
        file.text.clear();
        file.outcome = SmallFile::Outcome::Refused;
        file.problem = refused;
        return file;
    }
    file.outcome = SmallFile::Outcome::Read;
    return file;
}

} // namespace os
