#include "ScoreStore.h"

#include "SqliteScoreStore.h"

#include <stdexcept>

std::unique_ptr<ScoreStore> openScoreStore(const std::string &database, StoreOptions options)
{
    if (database.starts_with("postgresql://") || database.starts_with("postgres://"))
        throw std::runtime_error("PostgreSQL databases are not supported by this build");
    return std::make_unique<SqliteScoreStore>(database, std::move(options));
}
