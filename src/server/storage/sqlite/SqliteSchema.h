#pragma once

#include "Sqlite.h"

#include <string>

namespace duplora::scores {

// A connection to the scores' file in WAL mode with synchronous=FULL, its
// schema brought up to this program's version (SqliteScoreTable.h). Throws
// SqliteError, or std::runtime_error for a file of a newer schema.
SqliteDatabase openScoreDatabase(const std::string &path, bool create);

} // namespace duplora::scores
