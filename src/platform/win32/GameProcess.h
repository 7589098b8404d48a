#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Starting programs from the Windows game: a fresh copy of itself ("Neues
// Spiel") and the web browser.

// Starts this program once more (its own path, from GetModuleFileNameW) with the
// arguments, detached: the new copy outlives this one. It gets this process's
// environment through an explicit block, with DUPLORA_SCORE_CHECK_SECRET set to
// `secret` when given (secretForRestart()), so the secret that left this
// process's environment at start reaches the copy and nothing else. False when
// the copy could not be started.
bool startGameCopy(const std::vector<std::wstring> &arguments, std::optional<std::string_view> secret);

// Opens the address in the user's web browser (ShellExecuteW "open", shown with
// SW_SHOW), with `owner` as the owner of anything the shell shows on the way.
// The browser inherits this process's environment, which no longer holds the
// secret. False when Windows could not open it.
bool openWebPage(HWND owner, const std::wstring &address);

// The command line of a program and its arguments, quoted so that
// CommandLineToArgvW and the C runtime read back exactly these arguments.
std::wstring windowsCommandLine(const std::wstring &program, const std::vector<std::wstring> &arguments);

// An environment block for CreateProcessW: the entries of `environment` ("NAME=value",
// as GetEnvironmentStringsW gives them) in their order, less any entry of `name`
// (which Windows compares without case), with "name=value" added when value is
// given; each entry ended by L'\0' and the block by one more.
std::vector<wchar_t> environmentBlock(const std::vector<std::wstring> &environment, std::wstring_view name,
                                      std::optional<std::wstring_view> value);

// This process's environment entries, from GetEnvironmentStringsW.
std::vector<std::wstring> currentEnvironment();
