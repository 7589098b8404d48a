/*
 * Feeds HTTP answers to the reader without a socket and checks its verdict: accepted with a body,
 * refused with a reason, or still reading. A helper cuts the answer into pieces, stops feeding as
 * soon as there is a verdict and can then report the end of the connection. The tests compare
 * piece sizes, cut the answer off at different places, and leave the end out to see what is
 * decided without it.
 */
#include "ScoreAnswer.h"

#include <gtest/gtest.h>

#include <string>

// The answer rule over a real socket is the answer table of ScorePostTest; these
// cases check what a socket cannot show reliably: that the answer reads the
// same however the bytes are cut into pieces, and what the end of the
// connection means in each part of the answer.

namespace {

using State = ScoreAnswer::State;

// What a caller gets from an answer, put together so that one comparison covers both. The reason
// for a refusal is not part of it.
struct Judged {
    State state;
    std::string body;

    bool operator==(const Judged &) const = default;
};

// GoogleTest finds this function by the type of its argument and uses it in failure messages,
// where it would otherwise print raw bytes.
void PrintTo(const Judged &judged, std::ostream *out)
{
    *out << (judged.state == State::Accepted ? "accepted: " : judged.state == State::Refused ? "refused" : "reading: ")
         << testing::PrintToString(judged.body);
}

// Feeds the answer in pieces of at most pieceSize bytes, then the end of the connection.
Judged read(const std::string &answer, std::size_t pieceSize, bool thenEnd = true)
{
    // The body may have up to 64 bytes, so the answers with 65 are refused.
    ScoreAnswer reader(64);
    for (std::size_t at = 0; at < answer.size() && reader.state() == State::Reading; at += pieceSize)
        reader.take(std::string_view(answer).substr(at, pieceSize));
    // The end is reported even when the loop stopped early with a verdict, so takeEnd() is called
    // in that state as well.
    if (thenEnd)
        reader.takeEnd();
    return {reader.state(), reader.body()};
}

} // namespace

TEST(ScoreAnswer, readsTheSameInPiecesOfAnySize)
{
    // The answers cover the ways a body can end: by Content-Length, by chunks, by the close of the
    // connection, and by refusal. Chunk sizes are hexadecimal, so "A" announces the ten bytes of "
    // Welt und ", and the part after the semicolon is an extension. One answer ends its lines with
    // a bare line feed and has three bytes more than its length.
    const std::string answers[] = {
        "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nHallo",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHallo",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHallo\r\nA;ext\r\n Welt und \r\n0\r\nT: 1\r\n\r\n",
        "HTTP/1.0 200 OK\r\n\r\nbis zum Ende",
        "HTTP/1.0 200 OK\nContent-Length: 3\n\nabcdef",
        "HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno",
        "HTTP/1.0 200 OK\r\nLocation: /x\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "HTTP/1.0 200 OK\r\n\r\n" + std::string(65, 'x'),
    };
    for (const auto &answer : answers) {
        // The answer in one piece is the reference. Pieces of one byte also separate the carriage
        // return from its line feed and split chunk sizes and header names.
        const Judged whole = read(answer, answer.size());
        for (const std::size_t piece : {1u, 2u, 3u, 7u})
            EXPECT_EQ(read(answer, piece), whole) << testing::PrintToString(answer) << " in pieces of " << piece;
    }
}

TEST(ScoreAnswer, theEndOfTheConnection)
{
    // The head decides: if the connection ends before the head of the real answer is complete, the
    // answer is refused. Once the body has begun, whatever has arrived is accepted, even if it is
    // shorter than announced: three of nine bytes give "Hal".
    const struct {
        const char *what;
        std::string answer;
        Judged judged;
    } cases[] = {
        {"nothing at all", "", {State::Refused, ""}},
        {"inside the status line", "HTTP/1.0 20", {State::Refused, ""}},
        {"inside the headers", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", {State::Refused, ""}},
        {"after 100, before the real answer", "HTTP/1.1 100 Continue\r\n\r\n", {State::Refused, ""}},
        {"inside a Content-Length body", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nHal", {State::Accepted, "Hal"}},
        {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHa", {State::Accepted, "Ha"}},
        {"before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nHa\r\n",
         {State::Accepted, "Ha"}},
        {"body until close", "HTTP/1.0 200 OK\r\n\r\nHal", {State::Accepted, "Hal"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.answer, c.answer.size() + 1), c.judged) << c.what;
}

TEST(ScoreAnswer, isJudgedWithoutWaitingForTheEndWhenItCanBe)
{
    // A bad status is refused at the end of its own line, with no headers needed. A body without a
    // length or chunks stays in reading, because only the close can tell that it is complete.
    const struct {
        const char *what;
        std::string answer;
        State state;
    } cases[] = {
        {"Content-Length body complete", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK", State::Accepted},
        {"chunked body complete", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOK\r\n0\r\n\r\n",
         State::Accepted},
        {"204 head complete", "HTTP/1.1 204 No Content\r\n\r\n", State::Accepted},
        {"Content-Length 0 head complete", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", State::Accepted},
        {"a refused status, before its headers", "HTTP/1.0 500 Internal Server Error\r\n", State::Refused},
        {"body until close", "HTTP/1.0 200 OK\r\n\r\nOK", State::Reading},
    };
    // Passing false leaves out the end of the connection, so the state comes from the bytes alone.
    for (const auto &c : cases)
        EXPECT_EQ(read(c.answer, c.answer.size(), false).state, c.state) << c.what;
}

TEST(ScoreAnswer, refusalsSayWhyAndDropTheBody)
{
    // The status of 20 digits does not overflow but is reported as 2000000000. The overlong header
    // line has no line end at all, so it has to be refused while it is still arriving.
    const struct {
        std::string answer;
        const char *reason;
    } cases[] = {
        {"HTTP/1.0 404 Not Found\r\n", "the score server answered with status 404"},
        {"HTTP/1.0 20000000000000000000 OK\r\n", "the score server answered with status 2000000000"},
        {"HTTP/1.0 OK\r\n", "the score server's answer has a malformed status line"},
        {"HTTP/1.0 200 OK\r\nLocation: /x\r\n\r\n", "the score server answered with a redirection (a Location header)"},
        {"HTTP/1.0 200 OK\r\n\r\n" + std::string(65, 'x'), "the score server's answer is longer than 64 bytes"},
        {"HTTP/1.0 200 OK\r\nX: " + std::string(ScoreAnswer::MaxLineBytes, 'x'),
         "the score server's answer has a line longer than 65536 bytes"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n",
         "the score server's chunked answer has an unreadable chunk size"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOKx\r\n",
         "the score server's chunked answer has data past a chunk's size"},
    };
    for (const auto &c : cases) {
        ScoreAnswer reader(64);
        // The refusal comes from take() itself, without the end of the connection. The body is
        // empty afterwards even where bytes had been acceptable before the fault, as with the "OK"
        // ahead of the stray x.
        EXPECT_EQ(reader.take(c.answer), State::Refused) << c.reason;
        EXPECT_EQ(reader.reason(), c.reason);
        EXPECT_EQ(reader.body(), "");
    }
}
