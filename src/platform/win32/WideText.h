#pragma once

#include <string>
#include <string_view>

// UTF-8 (the core's text) to and from UTF-16 (Windows' wide calls). Invalid
// sequences become U+FFFD.
std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);
