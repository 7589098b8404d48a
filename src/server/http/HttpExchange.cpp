/*
 * Builds short plain-text answers from UTF-8 text, which is sent unconverted when utf8ToCp1252()
 * gives no result.
 */
#include "HttpExchange.h"

#include "Cp1252.h"

namespace duplora::scores {

HttpResponse plainAnswer(unsigned status, std::string_view utf8, Route route, bool closes)
{
    HttpResponse response;
    response.status = status;
    response.contentType = PlainText;
    response.text = utf8ToCp1252(utf8).value_or(std::string(utf8));
    response.route = route;
    response.closes = closes;
    return response;
}

} // namespace duplora::scores
