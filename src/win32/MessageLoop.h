#pragma once

#include <windows.h>

#include <functional>

// The one thread's window events. Every loop of the program (the main one,
// the score dialog's modal one, running the pending events) dispatches through
// here, so that the main window sees its keys first (key preview).
namespace MessageLoop {

// preview: every key-down for `window` or one of its child windows, before
// the window that has the focus; returns true when it took the key.
void setKeyPreview(HWND window, std::function<bool(const MSG &)> preview);

void dispatch(MSG &message);

// Runs until the end request; returns its exit code.
int run();

// Runs the events that are waiting and returns when none is left. An end
// request met on the way is put back for the outer loop.
void runPending();

// Runs until done() is true or an end request comes (put back, then false).
bool runUntil(const std::function<bool()> &done);

} // namespace MessageLoop
