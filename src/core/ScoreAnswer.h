#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reads the score server's answer to a score request, as it arrives, by the
// rule that decides whether the score was taken:
//
//   - The head is read line by line up to its empty line. A line ends at LF; a
//     CR before the LF is dropped. The status code is the number that follows
//     the first space of the status line. After status 100 a further status
//     line and header block follow.
//   - The answer is accepted when its status is 200..299 and it has no Location
//     header; any other answer is refused (1xx other than 100, 3xx, 4xx, 5xx, a
//     status line without a number, a Location header with any status).
//   - The body of an accepted answer, except for status 204 (which has none):
//     exactly Content-Length bytes when that header gives a number above 0;
//     otherwise the chunked body, decoded, when Transfer-Encoding names chunked;
//     otherwise, when there is no Content-Length or it is not a whole number of
//     0 or more, everything until the server closes; otherwise (0) nothing.
//   - The body's bytes are kept unchanged: no character set conversion and no
//     content decoding, whatever the headers say.
//
// What that rule leaves to the client: a head line longer than MaxLineBytes, an
// unreadable chunk size, a head cut off by the end of the connection and a body
// longer than the cap are refusals; a body that ends before its length is
// reached is accepted with what has arrived.
class ScoreAnswer {
public:
    static constexpr std::size_t MaxLineBytes = 64 * 1024;

    enum class State { Reading, Accepted, Refused };

    // maxBodyBytes: a longer body makes the answer a refusal.
    explicit ScoreAnswer(std::size_t maxBodyBytes);

    // The next bytes from the server, in order. Bytes after the answer is
    // judged are ignored.
    State take(std::string_view bytes);
    // The server closed the connection.
    State takeEnd();

    State state() const { return state_; }
    // The accepted answer's body.
    const std::string &body() const { return body_; }
    // Why the answer was refused, in a few English words; it quotes nothing of
    // the answer but its status code.
    const std::string &reason() const { return reason_; }

private:
    enum class Phase { StatusLine, HeaderLines, FixedBody, BodyUntilEnd, ChunkSize, ChunkData, ChunkEnd, Trailers };

    void takeLine(std::string_view line);
    void takeStatusLine(std::string_view line);
    void takeHeaderLine(std::string_view line);
    void endOfHead();
    void takeChunkSize(std::string_view line);
    void appendBody(std::string_view bytes);
    void accept();
    void refuse(std::string reason);

    std::size_t maxBodyBytes_;
    State state_ = State::Reading;
    Phase phase_ = Phase::StatusLine;
    std::string line_;  // the head or chunk line read so far
    int status_ = 0;    // of the last status line; 1000 stands for any larger number
    bool location_ = false;
    bool chunked_ = false;
    bool lengthPresent_ = false;
    bool lengthValid_ = false;
    std::uint64_t length_ = 0;     // Content-Length, when valid
    std::uint64_t remaining_ = 0;  // bytes left of the body or of the current chunk
    bool anythingRead_ = false;
    std::string body_;
    std::string reason_;
};
