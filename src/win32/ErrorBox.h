#pragma once

#include "ProgramRules.h"

#include <windows.h>

#include <exception>
#include <string>

// The modal "Fehler" box: the error icon and one button, "OK". owner may be
// nullptr (centred on the screen then).
void showErrorBox(HWND owner, const std::wstring &text);

// The box for an exception that escaped a handler: the application title as
// its caption, the error icon, one OK button and its message with the full
// stop of program::withFullStop.
void showEscapedException(HWND owner, const char *what);

// Runs a window's handler; an exception that escapes it is shown in a box with
// the application title and the handler is abandoned, as the event loop goes on.
template <class Handler>
void guarded(HWND owner, Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const std::exception &error) {
        showEscapedException(owner, error.what());
    } catch (...) {
        showEscapedException(owner, program::UnknownError.data());
    }
}

// What every form's window procedure does: the form kept in the window's user
// data handles the message, guarded as above (an escaped exception answers 0);
// a message that comes before the form is attached takes the default way.
template <class Form>
LRESULT dispatchToForm(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT (Form::*handle)(UINT, WPARAM, LPARAM))
{
    auto *form = reinterpret_cast<Form *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form)
        return DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    guarded(window, [&] { result = (form->*handle)(message, wParam, lParam); });
    return result;
}
