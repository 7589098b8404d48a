// duplora-scores restore: a backup put in place of the service's SQLite file,
// while the service is stopped.
#include "Commands.h"
#include "OpenScoreLedger.h"
#include "SqliteCopy.h"

#include <cstdio>
#include <ostream>

namespace duplora::scores {

int restoreCommand(const CommandContext &context)
{
    // Exactly one word is accepted, the backup's path, which is why words()[0] below needs no
    // check of its own.
    const CommandArguments arguments(context.arguments, {{}, {}, {"--database"}, 1, 1}, context.environment);
    const std::string &database = arguments.settings().database;
    if (isPostgresDatabase(database))
        throw CommandError("the database is PostgreSQL: restore it with pg_restore or psql (see duplora-scores(8))");
    const std::string &copy = arguments.words()[0];
    RestoreFacts facts;
    try {
        // A refusal becomes a command error with its reason; any other exception passes through
        // unchanged.
        facts = restoreSqliteFile(copy, database);
    } catch (const CopyRefused &refusal) {
        throw CommandError(refusal.what());
    }
    // Permissions are shown in octal, padded to four digits: 0640 rather than the decimal 416.
    // snprintf() never writes past the buffer.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.mode));
    // The wording follows what happened: "in place of" when a file was replaced, "as" when there
    // was none.
    context.out << "restored " << facts.copy.scores << " scores (schema version " << facts.copy.schemaVersion
                << ") from " << copy << (facts.replacedFile ? " in place of " : " as ") << database << ", owner "
                << facts.owner << ":" << facts.group << ", mode " << mode
                << (facts.removedLog ? "; the old file's -wal and -shm removed" : "") << '\n';
    return 0;
}

} // namespace duplora::scores
