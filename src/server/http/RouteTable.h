#pragma once

#include "HttpExchange.h"

#include <boost/beast/http/verb.hpp>
#include <boost/url/params_view.hpp>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace duplora::scores {

// Which handler answers a request: routes of a method set and a path, either
// the whole path or a prefix of it, tried in the order they were added, on the
// path as it came (percent escapes are not decoded: an escaped letter or "/"
// matches no route). A path
// no route matches gets 404; a method its route does not take gets 405 with
// the route's methods in Allow; a target that is not a path with an optional
// query gets 400. A handler takes GET and HEAD alike: the connection leaves a
// HEAD answer's body out.
class RouteTable {
public:
    struct Call {
        const HttpRequest &request;
        std::string_view path;
        std::string_view rest;  // what follows a prefix route's prefix
        boost::urls::params_view params;
        const RequestContext &context;
    };
    using Handler = std::function<void(const Call &, Respond &)>;

    enum class Match { whole, prefix };

    void add(std::initializer_list<boost::beast::http::verb> methods, std::string path, Match match, Route route,
             Handler handler);

    // Calls the matching handler, or answers at once.
    void dispatch(const HttpRequest &request, const RequestContext &context, Respond respond) const;

private:
    struct Entry {
        std::vector<boost::beast::http::verb> methods;
        std::string allow;
        std::string path;
        Match match;
        Route route;
        Handler handler;
    };
    std::vector<Entry> entries_;
};

} // namespace duplora::scores
