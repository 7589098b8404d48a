#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the process settings need of the operating system. src/platform/posix
// and src/platform/win32 each implement it; text is UTF-8 on both sides.
namespace os {

// The value of an environment variable of this process; nothing when unset.
std::optional<std::string> environmentVariable(const char *name);

// Takes the variable out of this process's environment: `keep` sees the value
// that environmentVariable() would have given (before anything is removed), and
// then every entry of the variable is overwritten where it stood and removed, so
// that neither a program this one starts nor a look at its memory finds it.
// False, and `keep` is not called, when the variable is unset.
bool takeEnvironmentVariable(const char *name, const std::function<void(std::string_view)> &keep);

// Marks the memory so that crash and core dumps leave it out, where the system
// can; `data` is page-aligned and `size` a whole number of pages.
void keepOutOfDumps(void *data, std::size_t size);

// Overwrites bytes so that the compiler cannot leave the stores out.
void wipe(void *data, std::size_t size);

// A settings file's text, read without waiting on anything but the disk.
struct SmallFile {
    enum class Outcome { Missing, Read, Refused };
    Outcome outcome = Outcome::Missing;
    std::string text;     // when Read
    std::string problem;  // when Refused: " is not a regular file; skipped", ...
};
// Missing when no file is there; Refused for anything that is not a regular
// file, cannot be read or is larger than maxSize.
SmallFile readSmallFile(const std::string &path, std::size_t maxSize);

} // namespace os
