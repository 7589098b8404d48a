#pragma once

#include "ScoreWire.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the score dialog does, whatever draws it: the rule for the player's
// name, the send and what it leaves in the protocol. Texts are UTF-8.

// The name field holds at most this many characters.
using duplora::MaxNameLength;

// The protocol line, and with a full stop the "Fehler" box, of a score that
// could not be sent, whatever the reason.
inline constexpr std::string_view ConnectionFailedLine = "Bei der Verbindung zum ZD-Server ist ein Fehler aufgetreten";

// Blank: nothing is left after cutting the characters with codes 0..32 from
// both ends, that is, every character has such a code.
bool isBlankName(std::string_view nameUtf8);

// Whether the field may hold this text: every character has a Windows-1252 byte.
bool nameFitsCp1252(std::string_view nameUtf8);

// The name field's edit rule, one for a typed character and a paste alike: of
// the text put in place of the field's selection, the characters that
// Windows-1252 has a byte for are kept, in order, as many as there is room for
// beside the rest of the field (MaxNameLength characters in all); the others
// are dropped. length: the field's characters now; selected: how many of them
// the insertion replaces. When nothing is kept of a text that was not empty,
// the edit is refused: the field stays as it is, its selection included.
// UTF-16, as both front ends' fields hold their text; a character beyond
// U+FFFF (a surrogate pair) never fits.
std::u16string nameInsertion(std::size_t length, std::size_t selected, std::u16string_view inserted);

// Sends a finished game's score: attempts, seconds and the player name as
// typed, in Windows-1252 bytes. Returns the body of the server's answer as raw
// bytes; throws any std::exception on failure.
using ScoreSender =
    std::function<std::string(std::int32_t attempts, std::int32_t seconds, const std::string &nameCp1252)>;

// What one press of "Punktestand absenden" came to.
struct SubmissionOutcome {
    bool sent = false;          // false for a blank name: nothing happened, the dialog stays
    std::string protocolText;   // for AddToProtocol: the answer's characters, or ConnectionFailedLine
    std::string errorBoxText;   // the "Fehler" box's text; empty when the score was taken
    std::string failureReason;  // why it failed, in English, for the log; never holds the secret
};

// Sends the score under the name unless the name is blank. Every failure,
// an exception of any kind included, becomes the same protocol line and box;
// none escapes.
SubmissionOutcome submitScore(const ScoreSender &send, std::int32_t attempts, std::int32_t seconds,
                              std::string_view nameUtf8);

// The score of a finished game, as it is sent.
struct GameScore {
    std::int32_t attempts = 0;
    std::int32_t seconds = 0;
};

// Where the send's line goes: the main window's protocol, which puts "> "
// before it.
using ProtocolSink = std::function<void(const std::string &textUtf8)>;

// The score dialog's send, whatever draws the dialog, with what it needs from
// outside passed in: the sender, the finished game's score (read at the press)
// and the protocol. The dialog knows nothing of the main window.
class ScoreSending {
public:
    ScoreSending(ScoreSender send, std::function<GameScore()> score, ProtocolSink protocol);

    // One press of "Punktestand absenden": nothing for a blank name (sent is
    // false, the dialog stays); otherwise the score goes out under the name and
    // the answer or the failure line goes to the protocol in one call. The
    // outcome says what the dialog shows besides (the "Fehler" box) and logs.
    SubmissionOutcome submit(std::string_view nameUtf8) const;

private:
    ScoreSender send_;
    std::function<GameScore()> score_;
    ProtocolSink protocol_;
};

// A protocol entry as it is shown: "> " before the text, and each line break of
// the text, CR LF or CR or LF alone, as one LF.
std::string protocolLine(std::string_view text);
