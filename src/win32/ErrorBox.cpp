/*
 * Shows modal error boxes, widening the program's narrow captions and exception texts to the
 * UTF-16 that Windows takes.
 */
#include "ErrorBox.h"

#include "Gdi.h"

void showErrorBox(HWND owner, const std::wstring &text)
{
    MessageBoxW(owner, text.c_str(), widen(program::ErrorCaption).c_str(), MB_OK | MB_ICONERROR);
}

void showEscapedException(HWND owner, const char *what)
{
    MessageBoxW(owner, widen(program::withFullStop(what)).c_str(), widen(program::ApplicationTitle).c_str(),
                MB_OK | MB_ICONERROR);
}
