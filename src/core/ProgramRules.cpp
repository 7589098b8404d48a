#include "ProgramRules.h"

#include <algorithm>

namespace program {

std::string withFullStop(std::string_view message)
{
    std::string text(message);
    // UTF-8: the last byte of any character beyond ASCII is above "." too.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

bool screenTooSmall(int width, int height)
{
    return width < MinimumScreen.width || height < MinimumScreen.height;
}

std::string publication(std::string_view webSiteAddress)
{
    return std::string(layout::dialog::PublicationStart) + std::string(webSiteAddress)
           + std::string(layout::dialog::PublicationEnd);
}

std::string webSiteUrl(std::string_view host)
{
    return "http://" + std::string(host);
}

std::vector<std::string> restartArguments(std::int32_t left, std::int32_t top)
{
    return {std::to_string(left), std::to_string(top)};
}

layout::Point centredOn(const layout::Rect &on, layout::Size size)
{
    // Divided as whole numbers, towards zero: the difference may be negative.
    return {std::max(0, on.left + (on.width - size.width) / 2), std::max(0, on.top + (on.height - size.height) / 2)};
}

} // namespace program
