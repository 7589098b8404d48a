// duplora-scores hide and unhide: moderation that acts at once. The scores
// stay in the table with when, by whom and why; every running service reads
// its lists anew at once and counts its ranks anew before its next answer.
#include "Commands.h"
#include "Cp1252.h"
#include "ScoreWire.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <ostream>
#include <pwd.h>
#include <unistd.h>

namespace duplora::scores {

namespace {

constexpr std::size_t MaxReasonBytes = 500;

// Takes the whole word or nothing: "12x" fails because parsing stops before its end, "-5" because
// it is below 1, and a number too large for 64 bits through the error code. The message quotes at
// most 40 bytes of the word.
std::int64_t scoreId(const std::string &text)
{
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || id < 1)
        throw CommandError("\"" + text.substr(0, 40) + "\" is no score id (a whole number from 1; see scores)");
    return id;
}

// The operator: whoever ran sudo, else the user running the command.
std::string operatorName(const Environment &environment)
{
    // An empty SUDO_USER counts as unset.
    if (const auto sudoUser = environment("SUDO_USER"); sudoUser && !sudoUser->empty())
        return *sudoUser;
    // getpwuid() gives null for a user id without a passwd entry; the number itself then stands
    // for the operator.
    if (const passwd *user = ::getpwuid(::getuid()))
        return user->pw_name;
    return "uid " + std::to_string(::getuid());
}

std::string checkedReason(const std::string &reason)
{
    // Counts bytes, not characters: exactly 500 pass, and a letter encoded in two bytes counts
    // twice.
    if (reason.size() > MaxReasonBytes)
        throw CommandError("--reason: at most " + std::to_string(MaxReasonBytes) + " bytes");
    // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative; without the cast
    // they would count as below 0x20 and be refused.
    if (std::any_of(reason.begin(), reason.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        throw CommandError("--reason: must not hold control characters (tabs, line ends)");
    return reason;
}

// The ids the words or --name give: the scores of that name whose mark
// `hiding` changes.
std::vector<std::int64_t> chosenIds(const CommandArguments &arguments, ScoreAdmin *admin, bool hiding)
{
    const auto name = arguments.option("--name");
    // Both sides are equal when ids and --name are given together or when neither is, so exactly
    // one of them gets past this line.
    if (name.has_value() == !arguments.words().empty())
        throw CommandError("give either score ids or --name NAME (see --help)");
    std::vector<std::int64_t> ids;
    if (!name) {
        for (const auto &word : arguments.words())
            ids.push_back(scoreId(word));
        // Sorting brings repeats together for unique(): 7 3 7 becomes 3 7, and the total that
        // moderate() prints counts distinct ids.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }
    // The name is compared in the form shownName() gives it; one that cannot be written in Cp1252,
    // or that leaves nothing to show, is refused.
    const auto bytes = utf8ToCp1252(*name);
    if (!bytes || duplora::shownName(*bytes).empty())
        throw CommandError("--name: must be a name as the lists show it");
    // Without an admin only the arguments are checked, and the empty result says nothing about
    // matches.
    if (!admin)
        return ids;
    ScoreFilter filter;
    filter.name = duplora::shownName(*bytes);
    // No practical limit, so that every score the filter yields is considered.
    filter.limit = std::numeric_limits<std::size_t>::max();
    // Hiding picks rows without a mark and unhiding rows with one; rows already in the wanted
    // state are left out.
    for (const AdminScore &row : admin->scores(filter))
        if (row.hiddenAtMs.has_value() != hiding)
            ids.push_back(row.score.id);
    if (ids.empty())
        throw CommandError(hiding ? "--name: no shown score has that name" : "--name: no hidden score has that name");
    std::sort(ids.begin(), ids.end());
    return ids;
}

int moderate(const CommandContext &context, bool hiding)
{
    CommandArguments::Grammar grammar{{"--name"}, {}, {"--database"}, 0, std::numeric_limits<std::size_t>::max()};
    // Only hide declares --reason; for unhide the reason stays empty and the moderation is not
    // passed on.
    if (hiding)
        grammar.options.push_back("--reason");
    const CommandArguments arguments(context.arguments, grammar, context.environment);
    Moderation moderation;
    moderation.reason = checkedReason(arguments.option("--reason").value_or(""));
    moderation.by = operatorName(context.environment);
    moderation.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
    chosenIds(arguments, nullptr, hiding);  // the arguments' own checks, before the database is opened
    const auto admin = openScoreAdminFor(arguments.settings());
    // The second call repeats the checks and, for --name, now looks up the ids.
    const auto ids = chosenIds(arguments, admin.get(), hiding);
    std::vector<AdminScore> changed;
    try {
        // An unknown id is reported as a command error; other exceptions pass through to the
        // caller.
        changed = hiding ? admin->hide(ids, moderation) : admin->unhide(ids);
    } catch (const NoSuchScore &error) {
        throw CommandError(error.what());
    }
    context.out << (hiding ? "hidden: " : "shown again: ") << changed.size() << " of " << ids.size() << '\n';
    printScores(context.out, changed);
    return 0;
}

} // namespace

int hideCommand(const CommandContext &context)
{
    return moderate(context, true);
}

int unhideCommand(const CommandContext &context)
{
    return moderate(context, false);
}

} // namespace duplora::scores
