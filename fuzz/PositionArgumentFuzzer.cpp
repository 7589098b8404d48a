// parsePositionArgument against an independent reading: an optional minus, then
// decimal digits only, converted with strtoll and checked against the range of
// a signed 32-bit number.
#include "PositionArguments.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int32_t> expected(const std::string &text)
{
    // strtoll would also take leading blanks and a plus sign; the argument takes neither.
    const std::size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (std::size_t i = digitsFrom; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
    }
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size())
        return std::nullopt;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (parsePositionArgument(text) != expected(text))
        std::abort();
    return 0;
}
