// duplora-scores backup: a consistent copy of the running service's SQLite
// file, made beside it without a stop.
#include "Commands.h"
#include "OpenScoreLedger.h"
#include "SqliteCopy.h"

#include <ostream>

namespace duplora::scores {

int backupCommand(const CommandContext &context)
{
    // No options with a value, one switch, one setting, and exactly one word, so words()[0] below
    // exists.
    const CommandArguments arguments(context.arguments, {{}, {"--force"}, {"--database"}, 1, 1}, context.environment);
    const std::string &database = arguments.settings().database;
    if (isPostgresDatabase(database))
        throw CommandError("the database is PostgreSQL: back it up with pg_dump (see duplora-scores(8))");
    const std::string &target = arguments.words()[0];
    CopyFacts facts;
    try {
        facts = backupSqliteFile(database, target, arguments.has("--force"));
    } catch (const CopyRefused &refusal) {
        // Passed on as a CommandError, a refused copy ends in runCommand() with exit code 2; other
        // exceptions go through unchanged and end with 1.
        throw CommandError(refusal.what());
    }
    context.out << "backed up " << facts.scores << " scores (schema version " << facts.schemaVersion << ") from "
                << database << " to " << target << '\n';
    return 0;
}

} // namespace duplora::scores
