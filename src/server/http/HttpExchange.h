#pragma once

#include "RouteKind.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace duplora::scores {

// A request and its answer as values, for handlers that know nothing of the
// connection they came on: the connection reads a request, hands it to the
// route table with its context and writes the answer it gets back.

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct HttpResponse {
    unsigned status = 200;
    std::string_view contentType;
    // The body is either text made for this answer or bytes held elsewhere
    // (a rendered page kept alive by `holder`, or the program's own pictures).
    std::string text;
    std::string_view heldBytes;
    bool usesHeldBytes = false;
    std::shared_ptr<const void> holder;

    std::string etag;                  // with cacheControl on a 200 or 304
    std::string_view cacheControl;
    std::string allow;                 // a 405's Allow
    unsigned retryAfter = 0;           // a 429's Retry-After, seconds
    Route route = Route::other;        // which latency it counts to
    bool closes = false;               // the connection closes after it

    std::string_view body() const { return usesHeldBytes ? heldBytes : std::string_view(text); }
};

// What the connection knows about a request beyond its bytes.
struct RequestContext {
    std::string_view rateKey;   // whom the rate limit counts it against
    bool stopping = false;      // the service is stopping
    // Where an answer that comes later (from the store) is handed to `respond`.
    boost::asio::any_io_executor executor;
};

// Called once with the answer, on the context's executor.
using Respond = std::function<void(HttpResponse)>;

inline constexpr std::string_view PlainText = "text/plain; charset=windows-1252";

// A short German answer (UTF-8 here) sent as plain text in Windows-1252.
HttpResponse plainAnswer(unsigned status, std::string_view utf8, Route route, bool closes = false);

} // namespace duplora::scores
