#include "PlayerCountsStatement.h"

namespace duplora::scores {

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a chain of
// + on strings at -O3.
std::string playerCountsStatement(std::size_t moments, char mark, std::string_view trim)
{
    const auto parameter = [mark](std::size_t number) {
        std::string text(1, mark);
        text += std::to_string(number);
        return text;
    };
    std::string sql = "SELECT ";
    for (std::size_t i = 1; i <= moments; ++i) {
        if (i > 1)
            sql += ", ";
        sql += "count(CASE WHEN accepted_at >= ";
        sql += parameter(i);
        sql += " THEN 1 END), count(DISTINCT CASE WHEN accepted_at >= ";
        sql += parameter(i);
        sql += " THEN ";
        sql += trim;
        sql += "(name, ' ') END)";
    }
    sql += " FROM scores WHERE hidden_at IS NULL AND accepted_at >= ";
    sql += parameter(moments + 1);
    return sql;
}

} // namespace duplora::scores
