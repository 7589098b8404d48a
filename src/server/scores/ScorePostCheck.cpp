/*
 * Turns the body of a score post into a Submission or the first reason to refuse it, and words the
 * answer to a stored one. The fields are gathered first and then tested in a fixed order: app,
 * numbers, the form of the check, its value, the plausible range, the name. The order matters
 * because the check is recomputed from the parsed numbers. The overload for one secret forwards to
 * the one for several, and nothing is kept between calls.
 */
#include "ScorePostCheck.h"

#include "FormCodec.h"
#include "ScoreRequest.h"

#include <array>
#include <charconv>
#include <optional>

namespace duplora::scores {

namespace {

std::optional<std::int32_t> plainDecimal(std::string_view text)
{
    // One spelling for each number: "0" passes, "07" and the empty text do not.
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // After the loop only digits are left, so what can still fail is the size: 2147483647 is read,
    // 2147483648 is out of range.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool isLowerHex(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

std::variant<Submission, RejectReason> checkScorePost(std::string_view body, const ScoreBounds &limits,
                                                       std::string_view secret)
{
    const std::string one(secret);
    return checkScorePost(body, limits, std::span<const std::string>(&one, 1));
}

std::variant<Submission, RejectReason> checkScorePost(std::string_view body, const ScoreBounds &limits,
                                                       std::span<const std::string> secrets)
{
    const auto fields = decodeFormFields(body);
    if (!fields)
        return RejectReason::malformed;
    constexpr auto &names = duplora::ScoreFieldOrder;
    // Points into `fields`, which must stay alive and unchanged until the end; null marks a field
    // not seen yet.
    std::array<const std::string *, 5> values{};
    for (const auto &field : *fields) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (field.name == names[i]) {
                // A known field given twice refuses the whole body, even when both values agree.
                if (values[i])
                    return RejectReason::malformed;
                values[i] = &field.value;
            }
        }
    }
    for (const auto *value : values) {
        if (!value)
            return RejectReason::malformed;
    }
    // Bound by position: these names hold only while ScoreFieldOrder lists the fields in this
    // order.
    const auto &[app, attemptsText, secondsText, name, check] = values;

    if (*app != duplora::ScoreAppName)
        return RejectReason::app;
    const auto attempts = plainDecimal(*attemptsText);
    const auto seconds = plainDecimal(*secondsText);
    if (!attempts || !seconds)
        return RejectReason::number;
    // The length has to be tested too, since isLowerHex() accepts an empty text.
    if (check->size() != 32 || !isLowerHex(*check))
        return RejectReason::checkFormat;
    std::optional<std::size_t> matched;
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        // The comparison stands left of && so that it runs for each secret, also after a match;
        // the first match is the one kept.
        if (constantTimeEquals(*check, checkValue(*attempts, *seconds, secrets[i])) && !matched)
            matched = i;
    }
    if (!matched)
        return RejectReason::checkValue;
    if (*attempts < limits.minAttempts || *attempts > limits.maxAttempts || *seconds < limits.minSeconds || *seconds > limits.maxSeconds)
        return RejectReason::implausible;
    if (!duplora::isAcceptableName(*name))
        return RejectReason::name;
    return Submission{duplora::shownName(*name), *attempts, *seconds, *matched, {}};
}

std::string successLine(const Placement &placement, std::string_view pageAddress)
{
    const StoredScore &score = placement.score;
    std::string line = "Danke, " + score.name + "! " + std::to_string(score.attempts) + " Versuche in " +
                       minutesAndSeconds(score.seconds) + ": Platz " + std::to_string(placement.rank) + " von " +
                       std::to_string(placement.count) + ".";
    // Windows-1252: one byte a character.
    if (!pageAddress.empty() && line.size() + 1 + pageAddress.size() <= MaxAnswerLength)
        line.append(1, ' ').append(pageAddress);
    return line;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Differing bits are collected and looked at only after the loop; returning at the first
    // difference would let the time tell how many leading bytes agree.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace duplora::scores
