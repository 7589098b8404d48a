#pragma once

#include <string_view>

namespace duplora::scores {

// A header field's value without the blanks and tabs that HTTP allows around it.
inline std::string_view headerValue(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace duplora::scores
