#pragma once

#include <string>

// A protocol text as the edit control shows it: every line break becomes
// CR LF, since the control shows a lone LF or CR as a mark, not as a new line.
// A CR LF stays one break.
std::wstring withCrLf(const std::wstring &text);
