/*
 * Derives file paths from environment variables alone, without looking at the disk, so a returned
 * path need not exist. The settings functions return their lists in order of precedence, user
 * before machine. Folders that aren't absolute are passed over, since a relative one would depend
 * on the current directory.
 */
#include "SettingsPaths.h"

#include <algorithm>

namespace {

bool isAbsoluteWindowsPath(const std::string &path)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // The size test guards the indexing. "C:" and "C:games" are refused, as Windows reads both
    // relative to the drive's current folder.
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))
                       && path[1] == ':' && separator(path[2]);
    const bool share = path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
    return drive || share;
}

} // namespace

std::vector<std::string> xdgSettingsFilePaths(const Environment &environment)
{
    const auto absolute = [](const std::optional<std::string> &path) { return path && path->starts_with('/'); };
    std::vector<std::string> paths;

    // A relative XDG_CONFIG_HOME counts as unset, so HOME gets its turn; if neither is absolute,
    // the list has no user file.
    if (const auto home = environment("XDG_CONFIG_HOME"); absolute(home))
        paths.push_back(*home + "/duplora/duplora.conf");
    else if (const auto userHome = environment("HOME"); absolute(userHome))
        paths.push_back(*userHome + "/.config/duplora/duplora.conf");

    std::string dirs = environment("XDG_CONFIG_DIRS").value_or("");
    bool anyDir = false;
    // A missing colon is clamped to the string's size, which puts `start` one past it and ends the
    // loop. "/a:/b" is cut at 2 and at 5, and `start` ends at 6.
    for (std::size_t start = 0; start <= dirs.size();) {
        const auto colon = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, colon - start);
        if (dir.starts_with('/')) {
            paths.push_back(dir + "/duplora/duplora.conf");
            anyDir = true;
        }
        start = colon + 1;
    }
    // The default also applies when the variable is set but holds no absolute folder.
    if (!anyDir)
        paths.push_back("/etc/xdg/duplora/duplora.conf");
    return paths;
}

std::vector<std::string> windowsSettingsFilePaths(const Environment &environment)
{
    std::vector<std::string> paths;
    for (const char *folder : {"APPDATA", "ProgramData"}) {
        std::string dir = environment(folder).value_or("");
        if (!isAbsoluteWindowsPath(dir))
            continue;
        // Stopping at three characters keeps the root "C:\" whole, since "C:" would mean something
        // else. The check below then adds a separator only where none is left: "C:\Data\\" becomes
        // "C:\Data" and then "C:\Data\".
        while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/'))
            dir.pop_back();
        if (dir.back() != '\\' && dir.back() != '/')
            dir += '\\';
        paths.push_back(dir + "Duplora\\duplora.conf");
    }
    return paths;
}

std::string windowsGameLogPath(const Environment &environment)
{
    std::string dir = environment("LOCALAPPDATA").value_or("");
    // An unset variable has become an empty string, which fails this test too.
    if (!isAbsoluteWindowsPath(dir))
        return {};
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    if (dir.back() != '\\' && dir.back() != '/')
        dir += '\\';
    return dir + "Duplora\\duplora.log";
}
