#pragma once

#include "PostRejections.h"
#include "GameRules.h"
#include "ScoreValues.h"
#include "ScoreWire.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace duplora::scores {

// The checks a score post's form body must pass before it is stored. The body
// is any standard application/x-www-form-urlencoded encoding of the fields
// (ScoreWire.h) app, versuche, zeit, username and check, in any order; other
// fields are ignored.
//
//   app       "ZD_Duplora"
//   versuche  a plain decimal (no sign, no leading zero, fits 32 bits), within
//             [minAttempts, maxAttempts]
//   zeit      a plain decimal within [minSeconds, maxSeconds]
//   username  the name rule of ScoreWire.h (isAcceptableName); kept as shown
//             (shownName), the one text the lists, the answer and the
//             duplicate rule use, whatever padding came with it
//   check     32 lower-case hex digits: MD5 of "<versuche>-<zeit>-<secret>" over
//             Windows-1252 bytes, compared in constant time
//
// A refused body comes back as one of the reasons malformed, app, number,
// checkFormat, checkValue, implausible or name (PostRejections.h).

// No game ends in fewer attempts than it has pairs: each a hit at the first try.
constexpr std::int32_t FewestAttempts = GameRules::PairCount;

// The plausible range of a score (the service's settings).
struct ScoreBounds {
    std::int32_t minAttempts = FewestAttempts;
    std::int32_t minSeconds = 0;
    std::int32_t maxSeconds = 0;
    std::int32_t maxAttempts = 0;
};

std::variant<Submission, RejectReason> checkScorePost(std::string_view body, const ScoreBounds &limits,
                                                      std::string_view secret);
// The same against several secrets (Windows-1252 bytes each): the check may
// match any; Submission::secret is the position of the one it matched. Each
// secret is compared, in constant time, whichever matches.
std::variant<Submission, RejectReason> checkScorePost(std::string_view body, const ScoreBounds &limits,
                                                      std::span<const std::string> secrets);

// The check secrets in use, replaced as a whole when the secret file is read
// anew (SIGHUP) while posts are checked. Thread-safe.
class CheckSecrets {
public:
    explicit CheckSecrets(std::vector<std::string> secrets) { replace(std::move(secrets)); }
    void replace(std::vector<std::string> secrets)
    {
        auto next = std::make_shared<const std::vector<std::string>>(std::move(secrets));
        std::lock_guard lock(mutex_);
        current_ = std::move(next);
    }
    std::shared_ptr<const std::vector<std::string>> current() const
    {
        std::lock_guard lock(mutex_);
        return current_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<std::string>> current_;
};

// The longest success answer, in characters: one line of the game's protocol.
constexpr std::size_t MaxAnswerLength = 119;

// The success answer in Windows-1252: "Danke, <name>! <versuche> Versuche in
// <mm:ss>: Platz <rank> von <count>."; the name as stored (shown). Then a
// space and `pageAddress` (the score's own page, ASCII) when one is given and
// the whole stays within MaxAnswerLength; a longer one is left out.
std::string successLine(const Placement &placement, std::string_view pageAddress = {});

// True when both strings are equal; the time it takes depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace duplora::scores
