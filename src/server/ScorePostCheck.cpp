/*
 * Turns a raw form body into either a Submission or one reason for refusing it, and words the
 * answers to both outcomes. checkScorePost runs its tests in a fixed order and stops at the first
 * that fails, so later tests can rely on earlier ones. The rejection functions then map that
 * reason to a status, a text and a metric name. Trimming serves both the length check and the
 * success line, so both see the same name. The functions share no mutable state.
 */
#include "ScorePostCheck.h"

#include "FormCodec.h"
#include "ScoreRequest.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

namespace {

constexpr std::string_view AppName = "ZD_Duplora";
// Compared with a count of bytes, which equals characters because Windows-1252 uses one byte for
// each.
constexpr std::size_t MaxNameLength = 20;

// Accepts exactly one spelling per number: "0" and "27" pass, while "", "027", "+27" and "27 "
// give nullopt. The check value is later computed from the parsed numbers, not from the text that
// was sent.
std::optional<std::int32_t> plainDecimal(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::int32_t value = 0;
    // The loop above has left only digits, so what can still fail is the range: 2147483647 passes,
    // 2147483648 reports an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// True for an empty text as well, so the caller has to test the length itself.
bool isLowerHex(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// C0 controls, DEL, and the five bytes Windows-1252 leaves undefined (they stand
// for C1 control characters).
bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 ||
           byte == 0x9D;
}

// Controls are looked for in the whole name before trimming, so a trailing tab is refused although
// trimmedName would cut it. Only spaces are left to trim: "  Eva " counts as 3 characters, and a
// name of spaces alone counts as 0 and is refused.
bool isAcceptableName(std::string_view name)
{
    for (const char c : name) {
        if (isControl(static_cast<unsigned char>(c)))
            return false;
    }
    const std::size_t length = trimmedName(name).size();
    return length >= 1 && length <= MaxNameLength;
}

} // namespace

std::variant<Submission, PostRejection> checkScorePost(std::string_view body, const PostLimits &limits,
                                                       std::string_view secret)
{
    const auto fields = decodeFormFields(body);
    if (!fields)
        return PostRejection::malformed;
    constexpr std::array<std::string_view, 5> names = {"app", "versuche", "zeit", "username", "check"};
    // Points into `fields`, which has to stay alive and unchanged until the end of the function.
    // Null means not seen yet, which keeps a missing field apart from an empty one: an absent
    // username is malformed, an empty one gets as far as the name check.
    std::array<const std::string *, 5> values{};
    for (const auto &field : *fields) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (field.name == names[i]) {
                // A second occurrence is refused even if its value is the same, so neither the
                // first nor the last silently wins.
                if (values[i])
                    return PostRejection::malformed;
                values[i] = &field.value;
            }
        }
    }
    for (const auto *value : values) {
        if (!value)
            return PostRejection::malformed;
    }
    // The bindings follow the order of `names`; reorder both together. From here on none of the
    // pointers is null.
    const auto &[app, attemptsText, secondsText, name, check] = values;

    if (*app != AppName)
        return PostRejection::app;
    const auto attempts = plainDecimal(*attemptsText);
    const auto seconds = plainDecimal(*secondsText);
    if (!attempts || !seconds)
        return PostRejection::number;
    if (check->size() != 32 || !isLowerHex(*check))
        return PostRejection::checkFormat;
    // Comes before the bounds, so a post with a wrong check value is answered with checkValue even
    // when its numbers are also out of range.
    if (!constantTimeEquals(*check, checkValue(*attempts, *seconds, secret)))
        return PostRejection::checkValue;
    // Bounds are inclusive: with the default limits 27 attempts in 10 seconds pass, while 26
    // attempts or 9 seconds are implausible.
    if (*attempts < limits.minAttempts || *attempts > limits.maxAttempts || *seconds < limits.minSeconds || *seconds > limits.maxSeconds)
        return PostRejection::implausible;
    if (!isAcceptableName(*name))
        return PostRejection::name;
    return Submission{*name, *attempts, *seconds};
}

unsigned rejectionStatus(PostRejection rejection)
{
    switch (rejection) {
    case PostRejection::checkValue:
        return 403;
    case PostRejection::implausible:
    case PostRejection::name:
        return 422;
    // Covers malformed, app, number and checkFormat. A new enumerator also ends up as 400 unless
    // it gets a case of its own.
    default:
        return 400;
    }
}

const char *rejectionText(PostRejection rejection)
{
    switch (rejection) {
    case PostRejection::malformed:
        return "Die Anfrage ist unvollständig oder fehlerhaft.";
    case PostRejection::app:
        return "Unbekanntes Spiel.";
    case PostRejection::number:
        return "Versuche und Zeit müssen ganze Zahlen sein.";
    case PostRejection::checkFormat:
        return "Der Prüfwert ist fehlerhaft.";
    case PostRejection::checkValue:
        return "Der Prüfwert stimmt nicht.";
    case PostRejection::implausible:
        return "Versuche oder Zeit sind nicht möglich.";
    case PostRejection::name:
        return "Der Name muss 1 bis 20 Zeichen lang sein und darf keine Steuerzeichen enthalten.";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new enumerator lacks its text.
    return "";
}

const char *rejectionMetric(PostRejection rejection)
{
    switch (rejection) {
    case PostRejection::malformed:
        return "malformed";
    case PostRejection::app:
        return "app";
    case PostRejection::number:
        return "number";
    case PostRejection::checkFormat:
        return "check_format";
    case PostRejection::checkValue:
        return "check_value";
    case PostRejection::implausible:
        return "implausible";
    case PostRejection::name:
        return "name";
    }
    return "";
}

// Returns a view into the caller's characters, which must outlive it. The casts matter where char
// is signed: a byte such as 0xC4 would be negative there, count as below 32 and be cut off.
std::string_view trimmedName(std::string_view name)
{
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= 32)
        name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= 32)
        name.remove_suffix(1);
    return name;
}

std::string minutesAndSeconds(std::int32_t seconds)
{
    // Two digits are only the minimum width. The largest 32-bit value gives "35791394:07", which
    // fits.
    char text[24];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    return text;
}

// The name goes in as its stored bytes, without conversion, and the rest is ASCII, so the whole
// line stays Windows-1252. Example: "Danke, Eva! 27 Versuche in 01:13: Platz 3 von 40."
std::string successLine(const Placement &placement)
{
    const StoredScore &score = placement.score;
    return "Danke, " + std::string(trimmedName(score.name)) + "! " + std::to_string(score.attempts) +
           " Versuche in " + minutesAndSeconds(score.seconds) + ": Platz " + std::to_string(placement.rank) +
           " von " + std::to_string(placement.count) + ".";
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // Collects differing bits over the whole length instead of leaving at the first mismatch.
    // Equal bytes XOR to 0, and a bit once set by OR stays set, so the result is 0 only if all
    // bytes match.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}
