/*
 * Starts another copy of the running program and opens addresses through the Windows shell. For a
 * copy, the program's own path and the quoted arguments form the command line, while the current
 * environment is filtered into a new block that carries the secret if one was given. This
 * process's own environment is only read, never changed. The block and the widened secret are
 * zeroed after the start attempt, whether or not it succeeded.
 */
#include "GameProcess.h"

#include "WideText.h"

#include <windows.h>
#include <shellapi.h>

#include <cwctype>

namespace {

// Names compare without case, as Windows compares them.
bool isEntryOf(const std::wstring &entry, std::wstring_view name)
{
    // This also proves that the entry is longer than the name, so the loop below stays in range.
    if (entry.size() <= name.size() || entry[name.size()] != L'=')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::towupper(entry[i]) != std::towupper(name[i]))
            return false;
    }
    return true;
}

// One argument as the C runtime's parser reads it back: in quotes when it is
// empty or holds a blank or a quote; backslashes doubled before a quote and
// before the closing quote.
void appendQuoted(std::wstring &line, const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    // Counts backslashes not yet written, since their number depends on the character that follows
    // the run.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two for the backslash itself and one to
        // escape the quote. Before any other character the run is written unchanged, so a\b stays
        // a\b.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring ownPath()
{
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a smaller length means a whole path. Otherwise the buffer doubles, from 260 to 520 and
        // so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

std::wstring windowsCommandLine(const std::wstring &program, const std::vector<std::wstring> &arguments)
{
    // The program's name is read up to the next quote, without escapes.
    std::wstring line = L"\"" + program + L"\"";
    for (const auto &argument : arguments) {
        line += L' ';
        appendQuoted(line, argument);
    }
    return line;
}

std::vector<wchar_t> environmentBlock(const std::vector<std::wstring> &environment, std::wstring_view name,
                                      std::optional<std::wstring_view> value)
{
    std::vector<wchar_t> block;
    const auto append = [&block](std::wstring_view entry) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    };
    for (const auto &entry : environment) {
        if (!isEntryOf(entry, name))
            append(entry);
    }
    if (value)
        append(std::wstring(name) + L"=" + std::wstring(*value));
    // An empty block still needs two terminators; with entries present, the last one has already
    // supplied the first.
    if (block.empty())
        block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

std::vector<std::wstring> currentEnvironment()
{
    std::vector<std::wstring> entries;
    wchar_t *strings = GetEnvironmentStringsW();
    if (!strings)
        return entries;
    // The list ends at an empty string. From "A=1" the step is 4, three characters and the
    // terminator.
    for (const wchar_t *entry = strings; *entry; entry += std::wcslen(entry) + 1)
        entries.emplace_back(entry);
    FreeEnvironmentStringsW(strings);
    return entries;
}

bool startGameCopy(const std::vector<std::wstring> &arguments, std::optional<std::string_view> secret)
{
    const std::wstring program = ownPath();
    if (program.empty())
        return false;
    std::wstring commandLine = windowsCommandLine(program, arguments);
    // Declared outside the if because environmentBlock takes a view of it and the wipe below needs
    // it again.
    std::optional<std::wstring> wideSecret;
    if (secret)
        wideSecret = wideFromUtf8(*secret);
    std::vector<wchar_t> environment =
        environmentBlock(currentEnvironment(), L"DUPLORA_SCORE_CHECK_SECRET",
                         wideSecret ? std::optional<std::wstring_view>(*wideSecret) : std::nullopt);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, hence the mutable buffer. The flag is needed
    // because the block holds wide characters; FALSE keeps this process's handles from being
    // inherited.
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                        CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process);
    SecureZeroMemory(environment.data(), environment.size() * sizeof(wchar_t));
    if (wideSecret)
        SecureZeroMemory(wideSecret->data(), wideSecret->size() * sizeof(wchar_t));
    if (!started)
        return false;
    // Closing the handles does not end the copy; it only releases this process's references to it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool openWebPage(HWND owner, const std::wstring &address)
{
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", address.c_str(), nullptr, nullptr, SW_SHOW));
    // ShellExecuteW reports success as a value above 32; the result is not a real handle.
    return result > 32;
}
