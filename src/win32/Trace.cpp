#include "Trace.h"

#include <windows.h>

#include <string>

namespace Trace {

bool enabled()
{
    // Set, even to nothing, counts (an empty variable's size is its terminator).
    static const bool on = GetEnvironmentVariableW(L"DUPLORA_TRACE", nullptr, 0) > 0;
    return on;
}

void line(std::string_view kind, std::string_view text)
{
    if (enabled())
        warning(kind, text);
}

void warning(std::string_view kind, std::string_view text)
{
    HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (!stream || stream == INVALID_HANDLE_VALUE)
        return;
    std::string bytes;
    bytes.reserve(kind.size() + text.size() + 3);
    if (!kind.empty())
        bytes.append(kind).append(": ");
    bytes.append(text).push_back('\n');
    DWORD written = 0;
    WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace Trace
