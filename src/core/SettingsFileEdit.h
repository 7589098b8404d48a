#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the Windows installer does to a settings file (SettingsFile.h) when it
// is given the score server's address (/SCORESERVER=), and what its uninstaller
// undoes. Every line that is not the installer's keeps its bytes, its line end
// included: an administrator's secret, comments and other settings stay as
// they stood.

// The line that sets the address: "DUPLORA_SCORE_BASE_ADDRESS=ADDRESS".
std::string scoreAddressLine(std::string_view address);

// The text with the address set: the last line that sets
// DUPLORA_SCORE_BASE_ADDRESS (the one the game reads) becomes
// scoreAddressLine(address), with the line end it had; without such a line the
// address is appended as a line of its own, after a line end for a last line
// that had none. New line ends are CR LF unless the file's lines end in LF alone.
std::string withScoreAddress(std::string_view text, std::string_view address);

// The text without the last line that is exactly `line` (its line end goes
// with it); nothing when no line is.
std::optional<std::string> withoutLine(std::string_view text, std::string_view line);
