/*
 * Carries one press of the send button from the typed name to the protocol. ScoreSending::submit
 * fetches the score and hands it to submitScore, which converts the name, calls the sender and
 * folds a failure at either step into one outcome; the outcome's text then goes to the sink.
 * nameInsertion filters edits beforehand, and protocolLine shapes a text for display.
 */
#include "ScoreSubmission.h"

#include "Cp1252.h"

#include <algorithm>
#include <exception>
#include <utility>

bool isBlankName(std::string_view nameUtf8)
{
    return duplora::trimmedName(nameUtf8).empty();
}

bool nameFitsCp1252(std::string_view nameUtf8)
{
    return utf8ToCp1252(nameUtf8).has_value();
}

std::u16string nameInsertion(std::size_t length, std::size_t selected, std::u16string_view inserted)
{
    // The clamp keeps the unsigned subtraction from wrapping when more is selected than the field
    // holds. With length 18 and selected 3, kept is 15 and room is 5.
    const std::size_t kept = length - std::min(selected, length);
    std::size_t room = kept < MaxNameLength ? MaxNameLength - kept : 0;
    std::u16string insertion;
    for (const char16_t c : inserted) {
        if (room == 0)
            break;
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        // A dropped character uses up no room, so later ones can still fit.
        if (surrogate || !isCp1252Representable(c))
            continue;
        insertion += c;
        --room;
    }
    return insertion;
}

SubmissionOutcome submitScore(const ScoreSender &send, std::int32_t attempts, std::int32_t seconds,
                              std::string_view nameUtf8)
{
    SubmissionOutcome outcome;
    if (isBlankName(nameUtf8))
        return outcome;
    // Set before the conversion and the send, so it also stays true when they fail; an empty
    // errorBoxText is what marks success.
    outcome.sent = true;
    try {
        // The field refuses every character that Windows-1252 lacks.
        const auto nameBytes = utf8ToCp1252(nameUtf8);
        if (!nameBytes) {
            outcome.failureReason = "the name has a character that Windows-1252 cannot hold";
        } else {
            // The answer's bytes, each taken as the Windows-1252 character it stands for.
            outcome.protocolText = cp1252ToUtf8(send(attempts, seconds, *nameBytes));
            return outcome;
        }
    } catch (const std::exception &error) {
        outcome.failureReason = error.what();
    } catch (...) {
        outcome.failureReason = "an unknown error";
    }
    outcome.protocolText = ConnectionFailedLine;
    outcome.errorBoxText = std::string(ConnectionFailedLine) + ".";
    return outcome;
}

ScoreSending::ScoreSending(ScoreSender send, std::function<GameScore()> score, ProtocolSink protocol)
    : send_(std::move(send))
    , score_(std::move(score))
    , protocol_(std::move(protocol))
{
}

SubmissionOutcome ScoreSending::submit(std::string_view nameUtf8) const
{
    // submitScore makes the same test, but without this one a blank name would still read the
    // score and put an empty text in the protocol.
    if (isBlankName(nameUtf8))
        return {};
    const GameScore score = score_();
    SubmissionOutcome outcome = submitScore(send_, score.attempts, score.seconds, nameUtf8);
    protocol_(outcome.protocolText);
    return outcome;
}

std::string protocolLine(std::string_view text)
{
    std::string line = "> ";
    line.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // CR LF is taken as a pair, so "a\r\nb" becomes "> a\nb" with one break, while "\r\r"
        // gives two.
        if (text[i] == '\r') {
            line += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += text[i];
        }
    }
    return line;
}
