#pragma once

#include "HttpExchange.h"
#include "Metrics.h"
#include "ServiceLog.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace duplora::scores {

// What answers the requests: the connections know nothing of what it serves.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // Answers a request, at once or later, through `respond` on the context's executor.
    virtual void dispatch(const HttpRequest &request, const RequestContext &context, Respond respond) const = 0;
    // The answer to a body over the limit, found while reading it.
    virtual HttpResponse bodyTooLarge() const = 0;
    // The stop's drain deadline has passed: what still waits for an answer is
    // to be refused now.
    virtual void drainDeadlinePassed() const = 0;
};

// The HTTP side of the score service (Boost.Beast on Boost.Asio): it accepts
// connections, reads requests with bounded header and body sizes and time,
// hands each to a handler and writes its answers. Every wait
// is asynchronous, so idle and slow clients cost a little memory and no thread.
//
// A connection waits at most idleTimeout for the first byte of its next
// request and at most readTimeout from that byte to the request's last. One
// client address holds at most clientConnections of them. When descriptors run
// out, accepting pauses for a moment at a time and the connections that have
// sent no complete request for the longest time (idle or half-sent) are closed
// to let new clients in; a request being answered is never cut. The episode is
// logged once as it starts and once as it ends.
class HttpService {
public:
    struct Options {
        std::chrono::milliseconds readTimeout{std::chrono::seconds(10)};
        std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
        // A stop answers what it accepted within this time: posts still
        // waiting for a transaction or a database lock then get 503 and are
        // not stored, and clients that do not read their answers are cut.
        std::chrono::milliseconds drainTimeout{std::chrono::seconds(20)};
        // Open connections one client address may hold; more are closed at once.
        unsigned clientConnections = 256;
        // Proxies whose X-Forwarded-For names the client (see ClientAddress.h).
        std::vector<boost::asio::ip::address> trustedProxies;
    };

    // Binds and listens at once (throws boost::system::system_error); accepts
    // once start() has run.
    HttpService(boost::asio::io_context &context, const boost::asio::ip::tcp::endpoint &listen, Options options,
                const HttpHandler &handler, Metrics &metrics, const ServiceLog &log);
    ~HttpService();

    boost::asio::ip::tcp::endpoint localEndpoint() const;
    void start();

    // Stops accepting, closes idle connections, answers what is in flight (new
    // requests get 503) and calls `drained` once the last connection is closed.
    // Posts that still wait for the database at the drain deadline (queued,
    // or in a batch waiting for a lock) are refused (503) before they are
    // stored; connections whose clients do not read are closed. Thread-safe.
    void shutdown(std::function<void()> drained);

    // HttpListener.h, HttpConnection.h
    struct Listener;
    class Connection;

private:
    std::shared_ptr<Listener> listener_;
};

} // namespace duplora::scores
