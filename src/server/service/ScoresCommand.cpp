// duplora-scores scores: the latest scores, for an operator looking for one.
#include "Calendar.h"
#include "ClientAddress.h"
#include "Commands.h"
#include "Cp1252.h"
#include "ScoreWire.h"

#include <boost/asio/ip/address.hpp>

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

// An address as the scores keep it: IPv4, or the /64 of an IPv6 address (any
// address within it, or the prefix with "/64").
std::string keptAddress(std::string text)
{
    if (text.ends_with("/64"))
        text.resize(text.size() - 3);
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    if (error)
        throw CommandError("--address: must be an IPv4 or IPv6 address, e.g. 192.0.2.7 or 2001:db8::1");
    return rateLimitKey(address);
}

} // namespace

int scoresCommand(const CommandContext &context)
{
    const CommandArguments arguments(context.arguments, {{"--since", "--name", "--address", "--limit"}, {}, {"--database"}, 0, 0},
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
    if (const auto address = arguments.option("--address"))
        filter.address = keptAddress(*address);
    if (const auto limit = arguments.option("--limit"))
        filter.limit = limitOf(*limit);
    const auto admin = openScoreAdminFor(arguments.settings());
    printScores(context.out, admin->scores(filter));
    return 0;
}

} // namespace duplora::scores
