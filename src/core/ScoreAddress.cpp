/*
 * Checks a score server's base address and cuts it into host, port and path by narrowing string
 * views, without changing the text. takeApartScoreBaseAddress removes the scheme, splits the rest
 * at its first "/" and gives the pieces to small checkers that keep no state. The first rule that
 * fails decides the reason returned. parseScoreBaseAddress runs the same checks for callers that
 * need no reason.
 */
#include "ScoreAddress.h"

#include <charconv>

namespace {

constexpr std::size_t MaxHostNameLength = 253;
// The refusal text in takeApartScoreBaseAddress spells this number out, so the two must change
// together.
constexpr std::size_t MaxBaseAddressLength = 2000;

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A whole decimal number of at most maxDigits digits.
std::optional<unsigned> parseDecimal(std::string_view text, std::size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    unsigned value = 0;
    // For an unsigned number from_chars takes no sign and no leading space, and it stops at the
    // first character that is no digit. Comparing end with the end of the text therefore turns
    // down "80x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Four decimal numbers 0..255 without leading zeros (which some resolvers read as octal).
bool isDottedIpv4(std::string_view text)
{
    for (int part = 0; part < 4; ++part) {
        // The first three parts end at a dot and the last takes all that is left. "1.2.3" fails
        // for want of a third dot, "1.2.3.4.5" because its last part, "4.5", is no number.
        const auto dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return false;
        const std::string_view digits = text.substr(0, dot);
        const auto value = parseDecimal(digits, 3);
        if (!value || *value > 255 || (digits.size() > 1 && digits[0] == '0'))
            return false;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return text.empty();
}

// Counts the colon-separated 16-bit groups of one side of an IPv6 address; a
// dotted IPv4 tail counts as two. -1 when a group is malformed.
int ipv6Groups(std::string_view text, bool mayEndInIpv4)
{
    if (text.empty())
        return 0;
    int groups = 0;
    while (true) {
        const auto colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && mayEndInIpv4 && group.find('.') != std::string_view::npos)
            return isDottedIpv4(group) ? groups + 2 : -1;
        // A colon at either end of the text leaves an empty group, so "1:" is malformed.
        if (group.empty() || group.size() > 4)
            return -1;
        for (const char c : group) {
            if (!isHexDigit(c))
                return -1;
        }
        ++groups;
        if (colon == std::string_view::npos)
            return groups;
        text.remove_prefix(colon + 1);
    }
}

// RFC 4291 text forms, without a zone.
bool isIpv6Literal(std::string_view text)
{
    const auto gap = text.find("::");
    if (gap == std::string_view::npos)
        return ipv6Groups(text, true) == 8;
    // Searching from gap + 1, not gap + 2, also catches ":::", where two pairs overlap.
    if (text.find("::", gap + 1) != std::string_view::npos)
        return false;
    const int before = ipv6Groups(text.substr(0, gap), false);
    const int after = ipv6Groups(text.substr(gap + 2), true);
    // "::" stands for at least one group of zeros, so at most 7 may be written out: "::1" gives 0
    // + 1. An empty side counts 0, and the -1 of a malformed side must be ruled out before adding.
    return before >= 0 && after >= 0 && before + after <= 7;
}

bool isScoreHost(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return isIpv6Literal(host.substr(1, host.size() - 2));
    if (!isBareHostName(host))
        return false;
    // Digits and dots alone must make an IPv4 address, not a name like "1.2.3".
    if (host.find_first_not_of("0123456789.") == std::string_view::npos)
        return isDottedIpv4(host);
    return true;
}

// RFC 3986 path characters: unreserved, sub-delims, ":", "@", "/" and %XX.
bool isPathCharacters(std::string_view path)
{
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            // The length test comes first so that both reads stay inside the path; a "%4" at its
            // very end is refused.
            if (i + 2 >= path.size() || !isHexDigit(path[i + 1]) || !isHexDigit(path[i + 2]))
                return false;
            i += 2;
            continue;
        }
        constexpr std::string_view others = "-._~!$&'()*+,;=:@/";
        if (!isAsciiLetter(c) && !isDigit(c) && others.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

} // namespace

// parts is filled while the checks run, so after a refusal it can already hold a host or port. Use
// it only when the result is nullptr. The reasons are string literals and need no freeing.
const char *takeApartScoreBaseAddress(std::string_view address, ScoreAddress &parts)
{
    if (address.size() > MaxBaseAddressLength)
        return "it is longer than 2000 characters";
    constexpr std::string_view scheme = "http://";
    if (address.size() < scheme.size())
        return "it must start with \"http://\"";
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (lowerAscii(address[i]) != scheme[i])
            return "it must start with \"http://\"";
    }
    address.remove_prefix(scheme.size());
    if (address.find_first_of("?#") != std::string_view::npos)
        return "it must have no query and no fragment";

    const auto slash = address.find('/');
    const std::string_view authority = address.substr(0, slash);
    if (authority.find('@') != std::string_view::npos)
        return "it must have no user name or password";
    if (slash == std::string_view::npos || address.back() != '/')
        return "it must end with \"/\"";

    // The port's colon is the last one after any bracketed IPv6 literal.
    const auto closing = authority.rfind(']');
    // In "[::1]:8080" the search starts at 4 and finds the colon at 5. Without brackets, "::1" is
    // split at 0 and refused for its empty host.
    const auto colon = authority.find(':', closing == std::string_view::npos ? 0 : closing);
    const std::string_view host = authority.substr(0, colon);
    if (!isScoreHost(host))
        return "its host must be a host name, an IPv4 address or a bracketed IPv6 address";
    parts.host = std::string(host);
    parts.port = 80;
    if (colon != std::string_view::npos) {
        const auto port = parseDecimal(authority.substr(colon + 1), 5);
        if (!port || *port < 1 || *port > 65535)
            return "its port must be a number from 1 to 65535";
        parts.port = static_cast<std::uint16_t>(*port);
    }
    // slash is still an index into address, since only the scheme was removed, and that before the
    // search. The path keeps this slash as its first character.
    parts.path = std::string(address.substr(slash));
    if (!isPathCharacters(parts.path))
        return "its path has characters that need percent-encoding";
    return nullptr;
}

std::optional<ScoreAddress> parseScoreBaseAddress(std::string_view address)
{
    ScoreAddress parts;
    if (takeApartScoreBaseAddress(address, parts))
        return std::nullopt;
    return parts;
}

bool isBareHostName(std::string_view name)
{
    if (name.empty() || name.size() > MaxHostNameLength)
        return false;
    for (const char c : name) {
        if (!isAsciiLetter(c) && !isDigit(c) && c != '.' && c != '-')
            return false;
    }
    return true;
}

