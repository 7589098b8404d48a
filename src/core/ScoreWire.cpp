/*
 * Checks and normalises player names and formats times, as pure functions without shared state.
 * isAcceptableName looks for control bytes in the raw name and then measures what shownName leaves
 * of it; shownName trims through trimmedName both before and after its replacements.
 */
#include "ScoreWire.h"

namespace duplora {

namespace {

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 ||
           byte == 0x9D;
}

std::string twoDigits(std::int32_t value)
{
    std::string text = std::to_string(value);
    if (text.size() < 2)
        text.insert(0, 2 - text.size(), '0');
    return text;
}

} // namespace

std::string_view trimmedName(std::string_view name)
{
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // blanks and be cut.
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= 32)
        name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= 32)
        name.remove_suffix(1);
    return name;
}

std::string shownName(std::string_view nameCp1252)
{
    constexpr char NoBreakSpace = '\xA0';
    constexpr char SoftHyphen = '\xAD';
    std::string shown;
    for (const char c : trimmedName(nameCp1252)) {
        if (c == NoBreakSpace)
            shown += ' ';
        else if (c != SoftHyphen)
            shown += c;
    }
    // The replacements can bring new blanks to the ends: "Bob\xA0" has become "Bob " by now.
    return std::string(trimmedName(shown));
}

bool isAcceptableName(std::string_view nameCp1252)
{
    // The raw bytes are tested because trimming would hide a control at either end: "\tBob" is
    // refused although it shows as "Bob".
    for (const char c : nameCp1252) {
        if (isControl(static_cast<unsigned char>(c)))
            return false;
    }
    const std::size_t length = shownName(nameCp1252).size();
    return length >= 1 && length <= static_cast<std::size_t>(MaxNameLength);
}

std::string minutesAndSeconds(std::int32_t seconds)
{
    return twoDigits(seconds / 60) + ":" + twoDigits(seconds % 60);
}

} // namespace duplora
