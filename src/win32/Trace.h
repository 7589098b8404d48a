#pragma once

#include <string_view>

// A copy of the game's own lines for whoever watches from outside: with
// DUPLORA_TRACE set (to anything), each protocol line ("protocol: > Spiel
// gestartet") and each measurement ("paint: 0.84 ms") goes to the standard
// error stream, UTF-8, one line each. Off otherwise; a program without such a
// stream (started from the desktop) loses nothing by it.
namespace Trace {
bool enabled();
void line(std::string_view kind, std::string_view text);
// Written whether or not DUPLORA_TRACE is set: what an administrator should
// see (the command line's warnings). An empty kind writes the text alone. Why
// a score was not sent goes through reportProblem (ProcessSettings.h), which
// also keeps it in the game's log.
void warning(std::string_view kind, std::string_view text);
// With DUPLORA_TRACE, once, at the first paint of the main window:
// "startup: first frame 80.1 ms after main, 240.3 ms after process start
// 926x650". "After main" counts on the steady clock from the program's static
// initialisation, just before wWinMain; the process start is the system's
// creation time of the process (under Wine: before its DLLs are loaded).
void firstFrame(int width, int height);
}
