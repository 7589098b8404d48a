/*
 * Finds the first entry whose path fits the request's raw path and lets it settle the answer, by
 * its handler or with a 405.
 */
#include "RouteTable.h"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace duplora::scores {

namespace http = boost::beast::http;

void RouteTable::add(std::initializer_list<http::verb> methods, std::string path, Match match, Route route,
                     Handler handler)
{
    // Joined once here, so a 405 only copies it: GET and HEAD give "GET, HEAD".
    std::string allow;
    for (const auto method : methods) {
        if (!allow.empty())
            allow += ", ";
        allow += http::to_string(method);
    }
    entries_.push_back({methods, std::move(allow), std::move(path), match, route, std::move(handler)});
}

void RouteTable::dispatch(const HttpRequest &request, const RequestContext &context, Respond respond) const
{
    const auto target = boost::urls::parse_origin_form(request.target());
    if (!target)
        return respond(plainAnswer(400, "Fehlerhafte Anfrage.", Route::other));
    // The path as it came, undecoded: "/%6detrics" or "/static%2flogo.jpg"
    // name no route, as they name none for a front proxy that matches raw paths.
    const std::string_view path = target->encoded_path();
    // The path alone picks the entry, so a later one with the same path and another method is not
    // reached. Put all methods of a path in one entry, and a longer prefix before a shorter one
    // that covers it.
    for (const auto &entry : entries_) {
        const bool matches =
            entry.match == Match::whole ? path == entry.path : path.starts_with(entry.path);
        if (!matches)
            continue;
        if (std::find(entry.methods.begin(), entry.methods.end(), request.method()) == entry.methods.end()) {
            auto answer = plainAnswer(405, "Diese Methode ist hier nicht erlaubt.", entry.route);
            answer.allow = entry.allow;
            return respond(std::move(answer));
        }
        // For the prefix "/static/", "/static/logo.jpg" leaves "logo.jpg"; a whole match leaves
        // nothing.
        const std::string_view rest = path.substr(entry.match == Match::prefix ? entry.path.size() : path.size());
        // The Call is a temporary made of references and views, so a handler that answers later
        // must not keep a reference to it.
        return entry.handler(Call{request, path, rest, target->params(), context}, respond);
    }
    respond(plainAnswer(404, "Nicht gefunden.", Route::other));
}

} // namespace duplora::scores
