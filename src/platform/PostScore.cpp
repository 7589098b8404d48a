// The part of the score post that both platforms share: the settings' checks
// and the request built by the core; sendScoreRequest is each platform's own.
#include "ScorePost.h"

std::string postScore(const Settings &settings, std::int32_t attempts, std::int32_t seconds,
                      std::string_view nameCp1252, const PostLimits &limits)
{
    if (!settings.canSendScore()) {
        // Which setting is missing or refused, as the settings named it at start.
        std::string why;
        for (const auto &problem : settings.problems) {
            if (!problem.starts_with("DUPLORA_SCORE_"))
                continue;
            constexpr std::string_view tail = "; scores cannot be sent";
            std::string_view what = problem;
            if (what.ends_with(tail))
                what.remove_suffix(tail.size());
            why.append(why.empty() ? ": " : "; ").append(what);
        }
        throw ScorePostError("scores cannot be sent: the score server settings are missing or invalid" + why);
    }
    if (attempts < 0 || seconds < 0)
        throw ScorePostError("attempts and seconds must not be negative");
    const ScoreAddress &address = *settings.scoreAddress;
    return sendScoreRequest(address,
                            scoreRequest(address, attempts, seconds, nameCp1252, settings.ScoreCheckSecret), limits);
}
