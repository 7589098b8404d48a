#include "ProcessSettings.h"

#include "SettingsFile.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr const char *SecretVariable = "DUPLORA_SCORE_CHECK_SECRET";
constexpr std::size_t PageSize = 4096;

// What the process keeps of its settings. A valid secret is at most 30 bytes of
// UTF-8 (10 characters), so the text from the environment fits beside the
// settings; a longer text, which is no valid secret, is kept in `oversized`.
struct Held {
    Settings settings;
    bool secretGiven = false;
    std::size_t secretLength = 0;
    std::array<char, 512> secret{};
};
static_assert(sizeof(Held) <= PageSize);

// The secret sits in ScoreCheckSecret's own buffer (10 bytes stay inside a
// std::string) and in `secret`, both on this page.
alignas(PageSize) unsigned char page[PageSize];
Held *held = nullptr;
std::string *oversized = nullptr;

void keepOutOfCoreDumps()
{
    if (sysconf(_SC_PAGESIZE) == static_cast<long>(PageSize))
        madvise(page, PageSize, MADV_DONTDUMP);
}

// Removes the variable from the environment and overwrites every entry that held
// it, name and value, where it stands. The first entry's value, the one that
// getenv() would give, is kept.
void takeSecretFromEnvironment(Held &into)
{
    const std::size_t nameLength = std::strlen(SecretVariable);
    std::vector<char *> entries;
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, SecretVariable, nameLength) == 0 && (*entry)[nameLength] == '=')
            entries.push_back(*entry);
    }
    if (entries.empty())
        return;
    const std::string_view value(entries.front() + nameLength + 1);
    into.secretGiven = true;
    if (value.size() <= into.secret.size()) {
        value.copy(into.secret.data(), value.size());
        into.secretLength = value.size();
    } else {
        oversized = new std::string(value);
    }
    unsetenv(SecretVariable);
    for (char *entry : entries)
        explicit_bzero(entry, std::strlen(entry));
}

std::optional<std::string> variable(const char *name)
{
    if (const char *value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

// A path as problem lines may show it: control characters become "?".
std::string printable(std::string text)
{
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

// The settings of one file; nothing at all when it does not exist.
std::optional<SettingsFile> readSettingsFile(const std::string &path, std::vector<std::string> &problems)
{
    const std::string origin = printable(path);
    // Non-blocking, so that a FIFO in the file's place cannot hold up the start.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            problems.push_back(origin + " cannot be read (" + std::strerror(errno) + "); skipped");
        return std::nullopt;
    }
    struct stat status {};
    std::string text;
    const char *refused = nullptr;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        refused = " is not a regular file; skipped";
    } else {
        std::array<char, 4096> buffer;
        ssize_t got = 0;
        while (text.size() <= MaxSettingsFileSize && (got = read(fd, buffer.data(), buffer.size())) > 0)
            text.append(buffer.data(), static_cast<std::size_t>(got));
        if (got < 0)
            refused = " cannot be read; skipped";
        else if (text.size() > MaxSettingsFileSize)
            refused = " is larger than 64 KiB; skipped";
    }
    close(fd);
    if (refused) {
        explicit_bzero(text.data(), text.size());
        problems.push_back(origin + refused);
        return std::nullopt;
    }
    SettingsFile file = parseSettingsFile(text, origin);
    explicit_bzero(text.data(), text.size());
    problems.insert(problems.end(), file.problems.begin(), file.problems.end());
    return file;
}

const Settings &readOnce()
{
    keepOutOfCoreDumps();
    held = new (page) Held;
    takeSecretFromEnvironment(*held);

    std::vector<std::string> fileProblems;
    std::vector<SettingsFile> files;
    std::vector<std::string> paths = settingsFilePaths(variable);
    for (const auto &path : paths) {
        if (auto file = readSettingsFile(path, fileProblems))
            files.push_back(std::move(*file));
        else
            files.emplace_back();
    }

    std::vector<SettingSource> sources;
    sources.push_back({"", [](const char *name) -> std::optional<std::string> {
                           if (std::strcmp(name, SecretVariable) != 0)
                               return variable(name);
                           if (!held->secretGiven)
                               return std::nullopt;
                           if (oversized)
                               return *oversized;
                           return std::string(held->secret.data(), held->secretLength);
                       }});
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const SettingsFile &file = files[i];
        sources.push_back({printable(paths[i]), [&file](const char *name) -> std::optional<std::string> {
                               if (const auto it = file.values.find(name); it != file.values.end())
                                   return it->second;
                               return std::nullopt;
                           }});
    }
    Settings read = readSettings(sources);
    held->settings = read;
    explicit_bzero(read.ScoreCheckSecret.data(), read.ScoreCheckSecret.size());
    for (auto &file : files) {
        for (auto &[name, value] : file.values)
            explicit_bzero(value.data(), value.size());
    }

    for (const auto &problem : fileProblems)
        std::cerr << "duplora: " << problem << '\n';
    for (const auto &problem : held->settings.problems)
        std::cerr << "duplora: " << problem << '\n';
    return held->settings;
}

} // namespace

const Settings &appSettings()
{
    static const Settings &settings = readOnce();
    return settings;
}

std::optional<std::string_view> secretForRestart()
{
    appSettings();
    if (!held->secretGiven)
        return std::nullopt;
    if (oversized)
        return std::string_view(*oversized);
    return std::string_view(held->secret.data(), held->secretLength);
}

std::vector<std::string> settingsFilePaths(const Environment &environment)
{
    const auto absolute = [](const std::optional<std::string> &path) { return path && path->starts_with('/'); };
    std::vector<std::string> paths;

    if (const auto home = environment("XDG_CONFIG_HOME"); absolute(home))
        paths.push_back(*home + "/duplora/duplora.conf");
    else if (const auto userHome = environment("HOME"); absolute(userHome))
        paths.push_back(*userHome + "/.config/duplora/duplora.conf");

    std::string dirs = environment("XDG_CONFIG_DIRS").value_or("");
    bool anyDir = false;
    for (std::size_t start = 0; start <= dirs.size();) {
        const auto colon = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, colon - start);
        if (dir.starts_with('/')) {
            paths.push_back(dir + "/duplora/duplora.conf");
            anyDir = true;
        }
        start = colon + 1;
    }
    if (!anyDir)
        paths.push_back("/etc/xdg/duplora/duplora.conf");
    return paths;
}
