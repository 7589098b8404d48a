#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A window edge from the command line: decimal digits with an optional leading
// minus sign, fitting a signed 32-bit number ("312", "-8"). Anything else
// gives nothing.
std::optional<std::int32_t> parsePositionArgument(std::string_view text);

// Where the main window's outer frame goes at its first showing, from the
// command line (arguments[0] is the program): centred on the screen, unless
// arguments 1 and 2 give its left and top edge. Fewer than two arguments leave
// it centred; a third and further ones are ignored. Values are applied as they
// are, off-screen too; an edge that is not a whole number stays centred, and
// says so in a warning line.
struct FramePosition {
    std::optional<std::int32_t> left;
    std::optional<std::int32_t> top;
    std::vector<std::string> warnings; // "duplora: command-line argument 1 is not ..."

    // The frame's top-left corner, given where the centred frame would stand.
    std::pair<std::int32_t, std::int32_t> orCentred(std::int32_t centredLeft, std::int32_t centredTop) const
    {
        return {left.value_or(centredLeft), top.value_or(centredTop)};
    }
};
FramePosition framePositionFromArguments(const std::vector<std::string> &arguments);
