#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the game and the score service agree on about a score post: where it
// goes, the form's field names, the game's name in it, the rule for a
// player's name and how a time of play is written. The game builds its
// request from these (ScoreRequest) and the service checks a post by them.
namespace duplora {

// The script under the score server's base path that takes a post.
inline constexpr std::string_view ScorePostScript = "vivara.php";

// The form body's fields, in the order the game sends them.
struct ScoreFieldNames {
    std::string_view app = "app";
    std::string_view attempts = "versuche";
    std::string_view seconds = "zeit";
    std::string_view name = "username";
    std::string_view check = "check";
};
inline constexpr ScoreFieldNames ScoreFields{};
inline constexpr std::array<std::string_view, 5> ScoreFieldOrder = {
    ScoreFields.app, ScoreFields.attempts, ScoreFields.seconds, ScoreFields.name, ScoreFields.check};

// The value of the app field.
inline constexpr std::string_view ScoreAppName = "ZD_Duplora";

// A player's name holds at most this many characters as it is shown.
inline constexpr int MaxNameLength = 20;

// The name without the characters with codes 0..32 at either end. Bytes of
// Windows-1252 or of UTF-8 alike (a byte of a multi-byte UTF-8 sequence is
// 0x80 or above): the game's test for a blank name.
std::string_view trimmedName(std::string_view name);

// The name as the service stores, shows and compares it, from Windows-1252
// bytes: soft hyphens (0xAD, invisible but at a line break) left out,
// no-break spaces (0xA0) made plain blanks, and then trimmed (trimmedName).
// Look-alikes such as "Replay\xA0" and "Rep\xADlay" become one name, and a
// name of blanks alone becomes empty.
std::string shownName(std::string_view nameCp1252);

// The service's rule for a name in Windows-1252 bytes: 1 to MaxNameLength
// characters as shown (shownName), and no control character anywhere (C0,
// DEL, and the five bytes Windows-1252 leaves undefined, which stand for C1
// controls).
bool isAcceptableName(std::string_view nameCp1252);

// "mm:ss", minutes from 00 up, unbounded: 73 -> "01:13", 6000 -> "100:00".
// `seconds` is not negative.
std::string minutesAndSeconds(std::int32_t seconds);

} // namespace duplora
