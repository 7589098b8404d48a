#pragma once

#include "Postgres.h"

#include <memory>
#include <string>

namespace duplora::scores {

// A connection to the scores' database, its schema brought up to this
// program's version (PostgresScoreTable.h). Throws PgError, or
// std::runtime_error for a database of a newer schema.
std::unique_ptr<PgConnection> connectToScores(const std::string &conninfo);

} // namespace duplora::scores
