/*
 * Turns the first two command-line arguments into optional window edges; each is parsed
 * separately, so a bad one leaves the other usable.
 */
#include "PositionArguments.h"

#include <charconv>

std::optional<std::int32_t> parsePositionArgument(std::string_view text)
{
    std::int32_t value = 0;
    const char *first = text.data();
    const char *last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // Parsing must consume the whole text: "312x" stops at the x and is refused, as is "+5",
    // because from_chars accepts no plus sign.
    if (text.empty() || error != std::errc{} || end != last)
        return std::nullopt;
    return value;
}

FramePosition framePositionFromArguments(const std::vector<std::string> &arguments)
{
    FramePosition position;
    if (arguments.size() < 3)
        return position;
    for (int i : {1, 2}) {
        const auto value = parsePositionArgument(arguments[static_cast<std::size_t>(i)]);
        if (!value)
            position.warnings.push_back("duplora: command-line argument " + std::to_string(i)
                                        + " is not a whole number of 32 bits; it is ignored");
        (i == 1 ? position.left : position.top) = value;
    }
    return position;
}
