// ShowPicture in the Windows game under Wine: the game as duplora.exe starts
// it, with a probe in place of its message loop's first turn. Once the main
// window is shown, the probe times each call (draw one card into its cell and
// repaint the cell synchronously), faces and backs alternating over all 54
// cells, runs the waiting window events between two calls as a click would,
// prints {"calls": N, "median_us": M, "p99_us": P} on stdout and ends the
// game. Usage: duplora_cell_probe.exe [CALLS]   (default 2000)
// Built with the Windows tree's tests for bench/run-bench; never part of a release.
#include "GameRules.h"
#include "GameStart.h"
#include "MessageLoop.h"
#include "Unit1.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    const long given = std::wcstol(commandLine, nullptr, 10);
    const int calls = given > 0 ? static_cast<int>(std::min(given, 1000000L)) : 2000;
    return playGame([calls](TForm1 &form, TForm2 &) {
        MessageLoop::runPending(); // the first frame and whatever follows it
        std::vector<double> times;
        times.reserve(static_cast<std::size_t>(calls));
        for (int i = 0; i < calls; ++i) {
            const int position = 1 + (i / 2) % GameRules::CellCount;
            const int picture = i % 2 ? 0 : 1 + (i / 2) % GameRules::PairCount;
            const auto start = std::chrono::steady_clock::now();
            form.ShowPicture(position, picture);
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            MessageLoop::runPending();
        }
        std::printf("{\"calls\": %d, \"median_us\": %.2f, \"p99_us\": %.2f}\n", calls, percentile(times, 0.5),
                    percentile(times, 0.99));
        std::fflush(stdout);
        PostMessageW(form.handle(), WM_CLOSE, 0, 0);
    });
}
