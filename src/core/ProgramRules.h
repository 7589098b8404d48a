#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Layout.h"

// The program's small rules around the game, the same in every front end: its
// name, its error boxes, the screen it needs, the web site's address, the
// restart's arguments and where the score dialog opens. Texts are UTF-8.
namespace program {

// The program's name on its task-bar button, and the caption of the box of an
// error that escapes a handler.
inline constexpr std::string_view ApplicationTitle = "Duplora - Zendavo";
// The caption of the program's own error boxes.
inline constexpr std::string_view ErrorCaption = "Fehler";
// The message of an escaped error that carries none of its own.
inline constexpr std::string_view UnknownError = "Unbekannter Fehler";

// An escaped error's message as its box shows it: a full stop is added when
// the last character's code is above that of ".".
std::string withFullStop(std::string_view message);

// The smallest screen a game starts on, in pixels at 96 dpi; either side
// smaller is enough to refuse it.
inline constexpr layout::Size MinimumScreen{1024, 768};
inline constexpr std::string_view SmallScreenMessage =
    "Um Vel-Duplora zu spielen benötigst du eine Mindestauflösung von 1024 x 768 Pixel.";
bool screenTooSmall(int width, int height);

// The score dialog's sentence that names the web site where the top 10 stand.
std::string publication(std::string_view webSiteAddress);

// The address the header's web-site link opens: "http://" and the host name.
std::string webSiteUrl(std::string_view host);

// The arguments a new copy gets for its window's outer frame ("Neues Spiel"):
// the left and the top edge in decimal.
std::vector<std::string> restartArguments(std::int32_t left, std::int32_t top);

// Where a window's outer frame of `size` goes to stand centred on another
// window's outer frame `on` (rounded towards the top left); a negative edge
// becomes 0.
layout::Point centredOn(const layout::Rect &on, layout::Size size);

} // namespace program
