// duplora-scores scores: the latest scores, for an operator looking for one.
#include "Calendar.h"
#include "Commands.h"
#include "Cp1252.h"
#include "ScoreWire.h"

#include <charconv>
#include <ostream>

namespace duplora::scores {

namespace {

constexpr std::int64_t MostListed = 1'000'000;

std::size_t limitOf(const std::string &text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 1 || value > MostListed)
        throw CommandError("--limit: must be a whole number from 1 to " + std::to_string(MostListed));
    return static_cast<std::size_t>(value);
}

} // namespace

int scoresCommand(const CommandContext &context)
{
    const CommandArguments arguments(context.arguments, {{"--since", "--name", "--limit"}, {}, {"--database"}, 0, 0},
                                     context.environment);
    ScoreFilter filter;
    if (const auto since = arguments.option("--since")) {
        filter.sinceMs = parseLocalTime(*since);
        if (!filter.sinceMs)
            throw CommandError("--since: must be a local time such as 2026-11-09 or \"2026-11-09 14:05\"");
    }
    if (const auto name = arguments.option("--name")) {
        const auto bytes = utf8ToCp1252(*name);
        if (!bytes || duplora::shownName(*bytes).empty())
            throw CommandError("--name: must be a name as the lists show it");
        filter.name = duplora::shownName(*bytes);
    }
    if (const auto limit = arguments.option("--limit"))
        filter.limit = limitOf(*limit);
    const auto admin = openScoreAdminFor(arguments.settings());
    printScores(context.out, admin->scores(filter));
    return 0;
}

} // namespace duplora::scores
