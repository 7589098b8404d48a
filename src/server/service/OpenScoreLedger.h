#pragma once

#include "ScoreLedger.h"

#include <memory>
#include <string>

namespace duplora::scores {

// True when the database setting names a PostgreSQL database.
bool isPostgresDatabase(const std::string &database);

// Opens the ledger over the table a database setting names: a postgresql://
// (or postgres://) URI for PostgreSQL, anything else a file path for SQLite.
// Runs the schema migrations. Throws std::runtime_error with a one-line reason.
std::unique_ptr<ScoreLedger> openScoreLedger(const std::string &database, StoreOptions options);

} // namespace duplora::scores
