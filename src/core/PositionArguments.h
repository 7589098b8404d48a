#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A window edge from the command line: decimal digits with an optional leading
// minus sign, fitting a signed 32-bit number ("312", "-8"). Anything else
// gives nothing.
std::optional<std::int32_t> parsePositionArgument(std::string_view text);
