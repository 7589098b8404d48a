#include "ScoreStore.h"

#include "PostgresScoreStore.h"
#include "SqliteScoreStore.h"

bool isPostgresDatabase(const std::string &database)
{
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

std::unique_ptr<ScoreStore> openScoreStore(const std::string &database, StoreOptions options)
{
    if (isPostgresDatabase(database))
        return std::make_unique<PostgresScoreStore>(database, std::move(options));
    return std::make_unique<SqliteScoreStore>(database, std::move(options));
}
