#include "PositionArguments.h"

#include <charconv>

std::optional<std::int32_t> parsePositionArgument(std::string_view text)
{
    std::int32_t value = 0;
    const char *first = text.data();
    const char *last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc{} || end != last)
        return std::nullopt;
    return value;
}
