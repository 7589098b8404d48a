// A score post's body, from any bytes: the checks never crash, give the same
// verdict twice, and accept only what the stores and the answer can take: a
// name as shown (ScoreWire's shownName) of 1 to 20 characters with no control character,
// numbers within the bounds, and a success line of printable Windows-1252.
#include "Require.h"
#include "ScorePostCheck.h"
#include "ScoreWire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

using namespace duplora::scores;
using duplora::trimmedName;

namespace {

// The game's secret in the tests, Windows-1252 bytes ("Test-Geh€1").
constexpr std::string_view Secret = "Test-Geh\x80" "1";

bool isControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    const ScoreBounds limits{FewestAttempts, 10, 360000, 1'800'000};
    const auto checked = checkScorePost(body, limits, Secret);
    const auto again = checkScorePost(body, limits, Secret);
    REQUIRE(checked.index() == again.index());

    if (const auto *rejection = std::get_if<RejectReason>(&checked)) {
        REQUIRE(*rejection == std::get<RejectReason>(again));
        // A body's own fault: a 4xx answer with a text, never one of the connection's or the store's.
        const auto &row = postRejection(*rejection);
        REQUIRE(row.status >= 400 && row.status < 500 && row.status != 429);
        REQUIRE(!row.text.empty() && !row.metric.empty());
        return 0;
    }
    const auto &submission = std::get<Submission>(checked);
    REQUIRE(submission.name == std::get<Submission>(again).name);
    REQUIRE(submission.attempts >= limits.minAttempts && submission.attempts <= limits.maxAttempts);
    REQUIRE(submission.seconds >= limits.minSeconds && submission.seconds <= limits.maxSeconds);
    // Stored as shown: nothing to trim, no soft hyphen or no-break space left.
    REQUIRE(submission.name == duplora::shownName(submission.name));
    const auto shown = trimmedName(submission.name);
    REQUIRE(!shown.empty() && shown.size() <= 20 && shown.size() == submission.name.size());
    for (const char c : submission.name)
        REQUIRE(!isControl(c));

    const Placement placement{{1, submission.name, submission.attempts, submission.seconds, 0}, 1, 1, false};
    const std::string line = successLine(placement);
    REQUIRE(line.starts_with("Danke, "));
    for (const char c : line)
        REQUIRE(!isControl(c));
    return 0;
}
