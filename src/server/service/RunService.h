#pragma once

#include <string_view>

namespace duplora::scores {

// The program: reads the settings from the command line and the environment,
// opens the database, serves until SIGTERM or SIGINT and then finishes what is
// in flight. Returns the exit code: 0, or 2 for a setting (a database, an
// address) it cannot use, with one line on stderr.
int runService(int argc, char **argv, std::string_view version);

} // namespace duplora::scores
