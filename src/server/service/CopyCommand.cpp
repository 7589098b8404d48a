// duplora-scores copy: the scores of the SQLite file moved to PostgreSQL, ids,
// hidden marks and client addresses with them, checked on both sides.
#include "Commands.h"
#include "OpenScoreLedger.h"
#include "Postgres.h"
#include "PostgresScoreAdmin.h"
#include "SqliteScoreAdmin.h"

#include <algorithm>
#include <ostream>
#include <tuple>

namespace duplora::scores {

namespace {

// How many top scores both sides are compared on; the same number bounds bestOf(), is asked of the
// target and appears in the messages.
constexpr std::size_t Compared = 100;

// The ids of the best shown scores among `records`, in the lists' order.
std::vector<std::int64_t> bestOf(const std::vector<ScoreRecord> &records)
{
    // Pointers into `records` spare copying whole rows; they stay valid because the vector is not
    // changed here.
    std::vector<const ScoreRecord *> shown;
    for (const auto &record : records)
        if (!record.hiddenAtMs)
            shown.push_back(&record);
    // Fewer attempts come first, then fewer seconds, then the lower id: 3 attempts in 40 seconds
    // with id 7 precede the same result with id 9. The id makes the order total, so equal results
    // cannot make the comparison of the two sides fail.
    const auto order = [](const ScoreRecord *a, const ScoreRecord *b) {
        return std::tie(a->attempts, a->seconds, a->id) < std::tie(b->attempts, b->seconds, b->id);
    };
    // With 30 shown scores this is 30, which keeps the sort's middle iterator and the loop below
    // within the vector.
    const std::size_t kept = std::min(Compared, shown.size());
    std::partial_sort(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(kept), shown.end(), order);
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < kept; ++i)
        ids.push_back(shown[i]->id);
    return ids;
}

} // namespace

int copyCommand(const CommandContext &context)
{
    const CommandArguments arguments(context.arguments, {{"--to"}, {"--replace"}, {"--database"}, 0, 0},
                                     context.environment);
    const auto target = arguments.option("--to");
    if (!target)
        throw CommandError("--to: name the PostgreSQL database, e.g. --to postgresql://scores@localhost/scores");
    if (!isPostgresDatabase(*target))
        throw CommandError("--to: must be a postgresql:// URI");
    const std::string &database = arguments.settings().database;
    // This test and those above come before either database is opened, so a wrong argument touches
    // neither.
    if (isPostgresDatabase(database))
        throw CommandError("the database is PostgreSQL already; copy reads the service's SQLite file");

    SqliteScoreAdmin from(database);
    // The whole table is held in memory: the same rows are loaded, then serve as the reference for
    // the checks and the summary.
    const auto records = from.records();
    PostgresScoreAdmin to(*target);
    try {
        to.load(records, arguments.has("--replace"));
    } catch (const TableNotEmpty &refusal) {
        throw CommandError(refusal.what());
    }
    const auto count = to.count();
    // The vector's size is cast to the signed type of the count, so the comparison does not mix
    // signs.
    if (count != static_cast<std::int64_t>(records.size()))
        throw std::runtime_error("the copy holds " + std::to_string(count) + " scores, not " +
                                 std::to_string(records.size()));
    // Order matters as well as membership: the same ids in another sequence also fail.
    if (to.bestIds(Compared) != bestOf(records))
        throw std::runtime_error("the copy's best " + std::to_string(Compared) + " differ from the SQLite file's");
    const auto hidden = std::count_if(records.begin(), records.end(), [](const auto &r) { return r.hiddenAtMs.has_value(); });
    const auto addressed = std::count_if(records.begin(), records.end(), [](const auto &r) { return !r.address.empty(); });
    context.out << "copied " << records.size() << " scores (" << hidden << " hidden, " << addressed
                << " with their client's address) from " << database << " to " << pgRedacted(*target)
                << "; counts and the best " << Compared << " checked alike\n";
    return 0;
}

} // namespace duplora::scores
