#pragma once

#include <QLoggingCategory>

#include <functional>

class QWidget;

// The start-up trace, off by default. With
// QT_LOGGING_RULES="duplora.startup.info=true" the program writes one line to
// stderr: how long it took from the start of its process to its first complete
// frame on the screen, e.g.
//   first frame 142.5 ms after main, 190 ms after process start; steady clock 4711.123456 s
// "after main" counts from markMain(), so it leaves out the dynamic loader;
// "after process start" counts from the kernel's start time of the process in
// /proc/self/stat, in its steps of 10 ms. The steady-clock (CLOCK_MONOTONIC)
// reading lets a harness that took its own reading before exec measure the whole
// start exactly.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace StartupTrace {

// The first statement of main().
void markMain();

// Once the first frame in which lastPainted paints while its window is on the
// screen and complete() (if given) holds has gone to the window (the event loop
// is back from it): reports it when the category is on, then runs `then` (if
// given). Costs nothing when there is neither.
void afterFirstFrame(QWidget *lastPainted, std::function<bool()> complete = {}, std::function<void()> then = {});

} // namespace StartupTrace
