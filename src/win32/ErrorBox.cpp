#include "ErrorBox.h"

#include "Gdi.h"

void showErrorBox(HWND owner, const std::wstring &text)
{
    MessageBoxW(owner, text.c_str(), L"Fehler", MB_OK | MB_ICONERROR);
}

std::wstring escapedMessage(const std::wstring &message)
{
    if (!message.empty() && message.back() > L'.')
        return message + L'.';
    return message;
}

void showEscapedException(HWND owner, const char *what)
{
    MessageBoxW(owner, escapedMessage(widen(what)).c_str(), ApplicationTitle, MB_OK | MB_ICONERROR);
}
