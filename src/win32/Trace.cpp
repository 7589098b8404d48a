/*
 * Writes diagnostic lines to the standard error stream. line passes its text on to warning only
 * when tracing is on, while warning itself writes regardless; firstFrame reports the startup times
 * once.
 */
#include "Trace.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

double msSinceStart()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

std::string milliseconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

namespace Trace {

// The variable is read at the first call and the answer kept, so a later change to the environment
// has no effect.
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
    // The three extra bytes are the colon, the space and the line feed. The line is put together
    // first and written with one call.
    bytes.reserve(kind.size() + text.size() + 3);
    if (!kind.empty())
        bytes.append(kind).append(": ");
    bytes.append(text).push_back('\n');
    DWORD written = 0;
    WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void firstFrame(int width, int height)
{
    static bool reported = false;
    if (reported || !enabled())
        return;
    reported = true;
    const double sinceMain = msSinceStart();
    FILETIME created, exited, kernel, user, now;
    std::string sinceProcess;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        GetSystemTimePreciseAsFileTime(&now);
        const auto ticks = [](const FILETIME &time) {
            return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        };
        // File times count in steps of 100 nanoseconds, 10000 to the millisecond: a difference of
        // 2403000 gives 240.3. If the process times cannot be read, this part is left out.
        sinceProcess = ", " + milliseconds(static_cast<double>(ticks(now) - ticks(created)) / 1e4) + " ms after process start";
    }
    warning("startup", "first frame " + milliseconds(sinceMain) + " ms after main" + sinceProcess + " "
                           + std::to_string(width) + "x" + std::to_string(height));
}

} // namespace Trace
