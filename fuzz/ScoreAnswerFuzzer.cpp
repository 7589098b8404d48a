// The score server's answer, read from any bytes: the judgement does not depend
// on how the bytes are cut into pieces, an accepted body keeps to the cap, and a
// refusal drops the body and says why in one printable line.
#include "Require.h"
#include "ScoreAnswer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t Cap = 256;

struct Judged {
    ScoreAnswer::State state;
    std::string body;
    std::string reason;
};

// Pieces of pieceSize bytes, then the end of the connection.
Judged judge(std::string_view answer, std::size_t pieceSize)
{
    ScoreAnswer reader(Cap);
    for (std::size_t at = 0; at < answer.size() && reader.state() == ScoreAnswer::State::Reading; at += pieceSize)
        reader.take(answer.substr(at, pieceSize));
    reader.takeEnd();
    return {reader.state(), reader.body(), reader.reason()};
}

bool isPrintableLine(const std::string &text)
{
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return !text.empty() && text.size() <= 200;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the pieces: 1 to 16 bytes, or 0 for all at once.
    const std::size_t pieceSize = data[0] % 17;
    const std::string_view answer(reinterpret_cast<const char *>(data) + 1, size - 1);

    const Judged whole = judge(answer, answer.size() + 1);
    REQUIRE(whole.state != ScoreAnswer::State::Reading);
    if (whole.state == ScoreAnswer::State::Accepted) {
        REQUIRE(whole.body.size() <= Cap);
        REQUIRE(whole.body.size() < answer.size());
        REQUIRE(whole.reason.empty());
    } else {
        REQUIRE(whole.body.empty());
        REQUIRE(isPrintableLine(whole.reason));
    }
    if (pieceSize != 0) {
        const Judged pieces = judge(answer, pieceSize);
        REQUIRE(pieces.state == whole.state);
        REQUIRE(pieces.body == whole.body);
        REQUIRE(pieces.reason == whole.reason);
    }
    return 0;
}
