// The process settings' system calls on Windows.
#include "OperatingSystem.h"

#include "WideText.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace os {

std::optional<std::string> environmentVariable(const char *name)
{
    const std::wstring wideName = wideFromUtf8(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>(std::string());
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(size);
    std::string text = utf8FromWide(value);
    SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
    return text;
}

// Windows keeps the environment twice: the system's block, which
// GetEnvironmentVariableW reads and CreateProcessW hands on, and the C
// runtime's copies (_wenviron and, once made, _environ), which getenv reads.
// The runtime's entries are overwritten before _wputenv_s takes the variable out
// of both; removing it from the system's block moves the entries behind it over
// its text.
bool takeEnvironmentVariable(const char *name, const std::function<void(std::string_view)> &keep)
{
    std::optional<std::string> value = environmentVariable(name);
    if (!value)
        return false;
    keep(*value);
    SecureZeroMemory(value->data(), value->size());

    const std::wstring wideName = wideFromUtf8(name);
    const std::size_t nameLength = wideName.size();
    for (wchar_t **entry = _wenviron; entry && *entry; ++entry) {
        if (_wcsnicmp(*entry, wideName.c_str(), nameLength) == 0 && (*entry)[nameLength] == L'=')
            SecureZeroMemory(*entry + nameLength + 1, std::wcslen(*entry + nameLength + 1) * sizeof(wchar_t));
    }
    for (char **entry = _environ; entry && *entry; ++entry) {
        if (_strnicmp(*entry, name, nameLength) == 0 && (*entry)[nameLength] == '=')
            SecureZeroMemory(*entry + nameLength + 1, std::strlen(*entry + nameLength + 1));
    }
    _wputenv_s(wideName.c_str(), L"");
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
    return true;
}

// Windows Error Reporting leaves a registered block out of the reports it
// writes (WerRegisterExcludedMemoryBlock, kernel32 of Windows 10 and later,
// looked up at run time: older systems and Wine lack it, and there the default
// minidumps hold the threads' stacks and no data pages anyway).
void keepOutOfDumps(void *data, std::size_t size)
{
    using Exclude = HRESULT(WINAPI *)(const void *, DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto exclude = kernel ? reinterpret_cast<Exclude>(reinterpret_cast<void (*)()>(
                                      GetProcAddress(kernel, "WerRegisterExcludedMemoryBlock")))
                                : nullptr;
    if (exclude)
        exclude(data, static_cast<DWORD>(size));
}

void wipe(void *data, std::size_t size)
{
    SecureZeroMemory(data, size);
}

namespace {

class File {
public:
    explicit File(HANDLE handle) : handle_(handle) {}
    ~File()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

std::string systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : utf8FromWide(message);
}

} // namespace

SmallFile readSmallFile(const std::string &path, std::size_t maxSize)
{
    SmallFile file;
    const std::wstring widePath = wideFromUtf8(path);
    const File handle(CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return file;
        file.outcome = SmallFile::Outcome::Refused;
        // A folder in the file's place cannot be opened this way.
        file.problem = GetFileAttributesW(widePath.c_str()) & FILE_ATTRIBUTE_DIRECTORY
                           && GetFileAttributesW(widePath.c_str()) != INVALID_FILE_ATTRIBUTES
                           ? std::string(" is not a regular file; skipped")
                           : " cannot be read (" + systemMessage(error) + "); skipped";
        return file;
    }
    const char *refused = nullptr;
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
        refused = " is not a regular file; skipped";
    } else {
        char buffer[4096];
        DWORD got = 0;
        BOOL ok = TRUE;
        while (file.text.size() <= maxSize && (ok = ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) && got > 0)
            file.text.append(buffer, got);
        SecureZeroMemory(buffer, sizeof buffer);
        if (!ok)
            refused = " cannot be read; skipped";
        else if (file.text.size() > maxSize)
            refused = " is larger than 64 KiB; skipped";
    }
    if (refused) {
        SecureZeroMemory(file.text.data(), file.text.size());
        file.text.clear();
        file.outcome = SmallFile::Outcome::Refused;
        file.problem = refused;
        return file;
    }
    file.outcome = SmallFile::Outcome::Read;
    return file;
}

} // namespace os
