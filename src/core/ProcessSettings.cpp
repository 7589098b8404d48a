/*
 * Reads the process's settings once, from the environment and the settings files, and reports
 * problems on stderr and, on Windows, in the game log. The first appSettings call runs readOnce,
 * which places Held in a page of its own, takes the secret from the environment, reads the files
 * and lets readSettings combine the sources. Later calls return the same object. secretForRestart
 * gives back the environment's text unchanged, and reportProblem uses the held secrets to mask log
 * lines.
 */
#include "ProcessSettings.h"

#include "Cp1252.h"
#include "GameLog.h"
#include "OperatingSystem.h"
#include "SettingsFile.h"
#include "SettingsPaths.h"

#include <array>
#include <cstring>
#include <iostream>
#include <new>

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
// Held is constructed directly in the page, so it must not outgrow it.
static_assert(sizeof(Held) <= PageSize);

// The secret sits in ScoreCheckSecret's own buffer (10 bytes stay inside a
// std::string) and in `secret`, both on this page.
alignas(PageSize) unsigned char page[PageSize];
Held *held = nullptr;
std::string *oversized = nullptr;

void takeSecretFromEnvironment(Held &into)
{
    into.secretGiven = os::takeEnvironmentVariable(SecretVariable, [&into](std::string_view value) {
        if (value.size() <= into.secret.size()) {
            value.copy(into.secret.data(), value.size());
            into.secretLength = value.size();
        } else {
            // secretLength stays 0 in this case, so code that wants the secret must look at
            // oversized before it looks at the array.
            oversized = new std::string(value);
        }
    });
}

// A path as problem lines may show it: control characters become "?".
std::string printable(std::string text)
{
    for (char &c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
        // UTF-8 letter beyond ASCII would become "?".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

// The settings of one file; nothing at all when it does not exist.
std::optional<SettingsFile> readSettingsFile(const std::string &path, std::vector<std::string> &problems)
{
    const std::string origin = printable(path);
    os::SmallFile file = os::readSmallFile(path, MaxSettingsFileSize);
    switch (file.outcome) {
    case os::SmallFile::Outcome::Missing:
        return std::nullopt;
    case os::SmallFile::Outcome::Refused:
        problems.push_back(origin + file.problem);
        return std::nullopt;
    case os::SmallFile::Outcome::Read:
        break;
    }
    SettingsFile settings = parseSettingsFile(file.text, origin);
    os::wipe(file.text.data(), file.text.size());
    problems.insert(problems.end(), settings.problems.begin(), settings.problems.end());
    return settings;
}

const Settings &readOnce()
{
    os::keepOutOfDumps(page, PageSize);
    held = new (page) Held;
    takeSecretFromEnvironment(*held);

    std::vector<std::string> fileProblems;
    std::vector<SettingsFile> files;
    std::vector<std::string> paths = settingsFilePaths(os::environmentVariable);
    for (const auto &path : paths) {
        // A missing or refused file still gets an empty entry, so that files[i] keeps belonging to
        // paths[i] when the sources are built.
        if (auto file = readSettingsFile(path, fileProblems))
            files.push_back(std::move(*file));
        else
            files.emplace_back();
    }

    std::vector<SettingSource> sources;
    sources.push_back({"", [](const char *name) -> std::optional<std::string> {
                           // The secret is answered from what takeSecretFromEnvironment kept; any
                           // other name is looked up in the environment.
                           if (std::strcmp(name, SecretVariable) != 0)
                               return os::environmentVariable(name);
                           if (!held->secretGiven)
                               return std::nullopt;
                           if (oversized)
                               return *oversized;
                           return std::string(held->secret.data(), held->secretLength);
                       }});
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const SettingsFile &file = files[i];
        // The lambda refers to the element in files, so that vector must not grow or shrink until
        // readSettings has returned.
        sources.push_back({printable(paths[i]), [&file](const char *name) -> std::optional<std::string> {
                               if (const auto it = file.values.find(name); it != file.values.end())
                                   return it->second;
                               return std::nullopt;
                           }});
    }
    Settings read = readSettings(sources);
    held->settings = read;
    // The assignment above made a copy, so wiping this one leaves the held secret intact.
    os::wipe(read.ScoreCheckSecret.data(), read.ScoreCheckSecret.size());
    // The file values can be wiped only now, because the sources read them during readSettings.
    for (auto &file : files) {
        for (auto &[name, value] : file.values)
            os::wipe(value.data(), value.size());
    }

    // Problems wait until held->settings is filled, so that reportProblem can mask a secret that
    // came from a file too.
    for (const auto &problem : fileProblems)
        reportProblem("duplora", problem);
    for (const auto &problem : held->settings.problems) {
        // A setting that is merely unset is mentioned on stderr but not written to the log file.
        if (isUnsetSettingProblem(problem))
            std::cerr << "duplora: " << problem << '\n';
        else
            reportProblem("duplora", problem);
    }
    return held->settings;
}

} // namespace

const Settings &appSettings()
{
    // Initialising a local static runs readOnce exactly once, even when several threads arrive
    // together. Held is never destroyed, so the reference stays valid until the process ends.
    static const Settings &settings = readOnce();
    return settings;
}

std::optional<std::string_view> secretForRestart()
{
    // Makes sure that held is set before it is used below. The returned view points into storage
    // that is never freed.
    appSettings();
    if (!held->secretGiven)
        return std::nullopt;
    if (oversized)
        return std::string_view(*oversized);
    return std::string_view(held->secret.data(), held->secretLength);
}

void reportProblem(std::string_view kind, std::string_view text)
{
    // stderr as it always was: the problems and reasons never quote a value.
    std::cerr << kind << ": " << text << '\n';
#ifdef _WIN32
    const std::string path = windowsGameLogPath(os::environmentVariable);
    if (path.empty())
        return;
    // The secret as the environment gave it, and as the settings hold it.
    std::vector<std::string_view> secrets;
    // Declared outside the block because secrets keeps a view of it until the line has been built.
    std::string secretUtf8;
    // Uses held directly, since readOnce reports problems while appSettings is still initialising,
    // and calling that again from here would re-enter its static.
    if (held) {
        if (held->secretGiven)
            secrets.push_back(oversized ? std::string_view(*oversized)
                                        : std::string_view(held->secret.data(), held->secretLength));
        if (const std::string &bytes = held->settings.ScoreCheckSecret; !bytes.empty()) {
            secrets.push_back(bytes);
            secretUtf8 = cp1252ToUtf8(bytes);
            secrets.push_back(secretUtf8);
        }
    }
    appendToGameLog(pathFromUtf8(path), gameLogLine(std::chrono::system_clock::now(), kind, text, secrets));
    os::wipe(secretUtf8.data(), secretUtf8.size());
#endif
}

std::vector<std::string> settingsFilePaths(const Environment &environment)
{
#ifdef _WIN32
    return windowsSettingsFilePaths(environment);
#else
    return xdgSettingsFilePaths(environment);
#endif
}
