/*
 * Chooses the storage behind the scores from the database setting alone. One prefix test decides
 * for both the service's ledger and the operators' admin commands, so the two agree on which kind
 * of database a setting means.
 */
#include "OpenScoreLedger.h"

#include "Commands.h"
#include "PostgresScoreAdmin.h"
#include "PostgresScoreTable.h"
#include "SqliteScoreAdmin.h"
#include "SqliteScoreTable.h"

namespace duplora::scores {

bool isPostgresDatabase(const std::string &database)
{
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

std::unique_ptr<ScoreLedger> openScoreLedger(const std::string &database, StoreOptions options)
{
    // The table is built outside the try block: its own exceptions leave unchanged, while those
    // from building the ledger over it gain the prefix.
    std::unique_ptr<ScoreTable> table;
    if (isPostgresDatabase(database))
        table = std::make_unique<PostgresScoreTable>(database);
    else
        table = std::make_unique<SqliteScoreTable>(database);
    try {
        return std::make_unique<ScoreLedger>(std::move(table), std::move(options));
    } catch (const std::exception &error) {
        throw std::runtime_error(std::string("cannot read the scores: ") + error.what());
    }
}

std::unique_ptr<ScoreAdmin> openScoreAdminFor(const ServiceSettings &settings)
{
    if (isPostgresDatabase(settings.database))
        return std::make_unique<PostgresScoreAdmin>(settings.database);
    return std::make_unique<SqliteScoreAdmin>(settings.database);
}

} // namespace duplora::scores
