/*
 * Judges an HTTP answer piece by piece with a state machine that needs no particular split of the
 * incoming bytes. take() either gathers a line in line_ and passes it to takeLine(), or copies
 * body bytes through appendBody(), depending on phase_. The line handlers choose the next phase,
 * and endOfHead() decides how the body is delimited. accept() and refuse() are the two ways out of
 * State::Reading; after either, take() and takeEnd() change the verdict no more.
 */
#include "ScoreAnswer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A whole number of decimal digits, at most max (larger ones count as max).
std::uint64_t saturatedDecimal(std::string_view digits, std::uint64_t max)
{
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value cannot overflow. With max 1000, "1001" reaches value
        // 100 and digit 1; 100 > 999 / 10 = 99, so the result is 1000.
        if (value > (max - digit) / 10)
            return max;
        value = value * 10 + digit;
    }
    return value;
}

// Looks at each entry of a comma-separated list, so "gzip, chunked" counts.
bool namesChunked(std::string_view transferEncoding)
{
    while (!transferEncoding.empty()) {
        const auto comma = transferEncoding.find(',');
        if (equalsIgnoringCase(trimmed(transferEncoding.substr(0, comma)), "chunked"))
            return true;
        transferEncoding.remove_prefix(comma == std::string_view::npos ? transferEncoding.size() : comma + 1);
    }
    return false;
}

} // namespace

ScoreAnswer::ScoreAnswer(std::size_t maxBodyBytes)
    : maxBodyBytes_(maxBodyBytes)
{
}

ScoreAnswer::State ScoreAnswer::take(std::string_view bytes)
{
    // Lets takeEnd() tell a connection closed in silence from one that broke off within the first
    // line.
    anythingRead_ = anythingRead_ || !bytes.empty();
    while (state_ == State::Reading && !bytes.empty()) {
        if (phase_ == Phase::BodyUntilEnd) {
            appendBody(bytes);
            return state_;
        }
        if (phase_ == Phase::FixedBody || phase_ == Phase::ChunkData) {
            // The minimum is taken in 64 bits and is never above bytes.size(), so the cast to
            // size_t loses nothing even where size_t is narrower.
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
            appendBody(bytes.substr(0, count));
            bytes.remove_prefix(count);
            remaining_ -= count;
            // appendBody() may just have refused the answer; without the state test, accept()
            // would overturn that at the last byte.
            if (state_ == State::Reading && remaining_ == 0) {
                if (phase_ == Phase::FixedBody)
                    accept();
                else
                    phase_ = Phase::ChunkEnd;
            }
            continue;
        }
        // A line of the head or of the chunk framing.
        const auto lineFeed = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lineFeed);
        // Checked before appending, so line_ never grows past the limit even if no LF ever comes.
        if (line_.size() + piece.size() > MaxLineBytes) {
            refuse("the score server's answer has a line longer than " + std::to_string(MaxLineBytes) + " bytes");
            return state_;
        }
        line_.append(piece);
        if (lineFeed == std::string_view::npos)
            return state_;
        bytes.remove_prefix(lineFeed + 1);
        // line_ is emptied before the line is handled. The handlers get a view of the local copy,
        // which stays valid when accept() or refuse() clears line_.
        std::string line = std::exchange(line_, {});
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        takeLine(line);
    }
    return state_;
}

ScoreAnswer::State ScoreAnswer::takeEnd()
{
    if (state_ != State::Reading)
        return state_;
    if (phase_ == Phase::StatusLine && !anythingRead_)
        refuse("the score server closed the connection without an answer");
    else if (phase_ == Phase::StatusLine || phase_ == Phase::HeaderLines)
        refuse("the score server's answer ended inside its header");
    else
        accept(); // a body that ends early is what the server said
    return state_;
}

void ScoreAnswer::takeLine(std::string_view line)
{
    switch (phase_) {
    case Phase::StatusLine:
        takeStatusLine(line);
        break;
    case Phase::HeaderLines:
        if (line.empty())
            endOfHead();
        else
            takeHeaderLine(line);
        break;
    case Phase::ChunkSize:
        takeChunkSize(line);
        break;
    case Phase::ChunkEnd:
        if (!line.empty())
            refuse("the score server's chunked answer has data past a chunk's size");
        // Also runs after a refusal, without effect, since take() reads nothing more once state_
        // has left Reading.
        phase_ = Phase::ChunkSize;
        break;
    case Phase::Trailers:
        if (line.empty())
            accept();
        break;
    // take() consumes the bytes of these phases itself, so no line arrives in them.
    case Phase::FixedBody:
    case Phase::BodyUntilEnd:
    case Phase::ChunkData:
        break;
    }
}

// Resetting the flags keeps a Location or length sent with a 100 from counting against the final
// answer. length_ may keep its old value, as it is used only when lengthValid_ is set.
void ScoreAnswer::takeStatusLine(std::string_view line)
{
    // Each status line starts a header block of its own.
    location_ = chunked_ = lengthPresent_ = lengthValid_ = false;
    phase_ = Phase::HeaderLines;
    const auto space = line.find(' ');
    // From "HTTP/1.1 200 OK" this takes "200 OK", and the next step cuts it to "200". A second
    // space before the number leaves no digits and is refused.
    std::string_view digits = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    digits = digits.substr(0, static_cast<std::size_t>(std::find_if_not(digits.begin(), digits.end(), isDigit)
                                                       - digits.begin()));
    if (digits.empty()) {
        refuse("the score server's answer has a malformed status line");
        return;
    }
    status_ = static_cast<int>(saturatedDecimal(digits, 1000));
    // Only a 2xx can still be accepted, and only 100 is followed by another head:
    // any other status is judged here, without waiting for its headers.
    if (status_ != 100 && (status_ < 200 || status_ > 299))
        refuse("the score server answered with status " + std::string(digits.substr(0, 10)));
}

void ScoreAnswer::takeHeaderLine(std::string_view line)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return; // not a header; nothing of the rule depends on it
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "Location")) {
        location_ = true;
    } else if (equalsIgnoringCase(name, "Content-Length")) {
        lengthPresent_ = true;
        lengthValid_ = !value.empty() && std::all_of(value.begin(), value.end(), isDigit);
        length_ = lengthValid_ ? saturatedDecimal(value, std::numeric_limits<std::uint64_t>::max()) : 0;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        // Once set by one Transfer-Encoding line, the flag survives further ones, whereas a
        // repeated Content-Length replaces the earlier value.
        chunked_ = chunked_ || namesChunked(value);
    }
}

void ScoreAnswer::endOfHead()
{
    if (status_ == 100) {
        phase_ = Phase::StatusLine;
        return;
    }
    if (location_) {
        refuse("the score server answered with a redirection (a Location header)");
        return;
    }
    // The order of these cases is the rule: 204 ends here whatever length it announces, and a
    // length above 0 wins over chunked. A length of 0 does not, so chunks are still read then.
    if (status_ == 204) {
        accept();
    } else if (lengthValid_ && length_ > 0) {
        remaining_ = length_;
        phase_ = Phase::FixedBody;
    } else if (chunked_) {
        phase_ = Phase::ChunkSize;
    } else if (!lengthValid_) {
        phase_ = Phase::BodyUntilEnd; // no Content-Length, or one that is no whole number
    } else {
        accept(); // Content-Length: 0
    }
}

void ScoreAnswer::takeChunkSize(std::string_view line)
{
    // "<hex digits>[;extension]"; more than 16 digits would not fit 64 bits.
    const std::string_view digits = trimmed(line.substr(0, line.find(';')));
    const bool readable = !digits.empty() && digits.size() <= 16 && std::all_of(digits.begin(), digits.end(), [](char c) {
        return isDigit(c) || (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f');
    });
    if (!readable) {
        refuse("the score server's chunked answer has an unreadable chunk size");
        return;
    }
    std::uint64_t size = 0;
    // "1A" gives 1, then 1 * 16 + 10 = 26.
    for (const char c : digits)
        size = size * 16 + static_cast<std::uint64_t>(isDigit(c) ? c - '0' : lowerAscii(c) - 'a' + 10);
    remaining_ = size;
    // Size 0 marks the last chunk, so ChunkData is entered only with bytes to read.
    phase_ = size == 0 ? Phase::Trailers : Phase::ChunkData;
}

void ScoreAnswer::appendBody(std::string_view bytes)
{
    // body_ never exceeds the cap, so the subtraction cannot wrap, as adding the two sizes could.
    // A body of exactly the cap passes.
    if (bytes.size() > maxBodyBytes_ - body_.size()) {
        refuse("the score server's answer is longer than " + std::to_string(maxBodyBytes_) + " bytes");
        return;
    }
    body_.append(bytes);
}

// body_ is left as it is, so a body cut short by takeEnd() is kept as far as it came.
void ScoreAnswer::accept()
{
    state_ = State::Accepted;
    line_ = {};
}

void ScoreAnswer::refuse(std::string reason)
{
    state_ = State::Refused;
    reason_ = std::move(reason);
    // The body of a refused answer is dropped.
    body_ = {};
    line_ = {};
}
