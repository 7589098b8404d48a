#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace duplora::scores {

// The statement behind ScoreTable::playersSince, for either database: for
// each of `moments` parameters (1 to moments) the shown scores accepted at or
// after it and their different names, in one pass over the index of
// acceptance from the earliest moment on (parameter moments + 1). `mark`
// spells a parameter before its number ('?' in SQLite, '$' in PostgreSQL);
// `trim` names the function that drops the blanks at either end of a name.
std::string playerCountsStatement(std::size_t moments, char mark, std::string_view trim);

} // namespace duplora::scores
