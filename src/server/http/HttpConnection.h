#pragma once

#include "HttpListener.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace duplora::scores {

// One client connection: reads requests within their time bounds, hands each
// to the handler and writes the answer. A request's read, its answer's write
// and the linger after a refusal are timed by the stream itself
// (expires_after): when the time passes, the stream closes and the operation
// ends with beast::error::timeout. Between requests a connection waits for
// readiness alone, timed by the service's idle sweep.
class HttpService::Connection : public std::enable_shared_from_this<HttpService::Connection> {
public:
    Connection(std::shared_ptr<Listener> listener, tcp::socket socket, std::string clientKey);
    ~Connection();

    const std::string &clientKey() const { return clientKey_; }
    // Since when the connection waits for a request (steady nanoseconds), 0
    // while it has one.
    std::int64_t idleSince() const { return idleSince_; }
    // Since when it has sent no complete request: idle, or still sending one
    // (steady nanoseconds); 0 while a request of it is answered.
    std::int64_t quietSince() const { return quietSince_; }

    // Descriptors are short: closes the connection if it still holds no
    // complete request (idle, or half-sent). One being answered is kept.
    void shed();

    // The idle sweep found it waiting too long: closes it if it still is.
    void expireIdle(std::int64_t idleBefore);

    net::any_io_executor executor() { return stream_.get_executor(); }
    void start() { waitForRequest(); }

    // The service is stopping: runs on the connection's strand. A connection that
    // holds no request closes now; one being read gets a short grace.
    void stop();

    // The drain deadline has passed: a connection whose answer waits for its
    // client to read, or that still reads, closes now; one whose post waits
    // for the database gets its 503 (the ledger gives up) and then closes.
    void cutAtDeadline();

private:
    enum class State { idle, reading, busy, closing };

    static constexpr std::size_t HeaderLimit = 8 * 1024;
    static constexpr std::size_t BodyLimit = 4 * 1024;

    // A read under way has the stream's own timeout, longer than this grace:
    // the connection closes at the grace unless by then its answer is under way.
    void closeUnlessAnswering(Clock::duration grace);

    void close();

    Clock::duration readTimeout() const;

    // While the service stops, a connection is closed only when it holds no
    // request: one that is new (its client connected to send one) or has
    // bytes waiting gets the grace to be read and answered (a post with 503),
    // so that no client that sent a post finds its connection closed unanswered.
    bool requestWaiting();

    // Waits until the next request's first bytes can be read, holding no
    // buffer and no timer: thousands of idle connections cost little, and the
    // service's idle sweep closes those that wait longer than the idle timeout.
    void waitForRequest();

    void readRequest();

    // The header is in: a client that waits for "100 Continue" before it
    // sends the body is told to go on at once, then the body is read.
    void onHeader(boost::system::error_code error);

    void onRead(boost::system::error_code error);

    // Forwarded requests from a trusted proxy count against the client it names.
    void identifyClient(const HttpRequest &request);

    // The answer's bytes stay where they are until it is written: in outgoing_.
    void send(HttpResponse answer);

    void written(boost::system::error_code error);

    // Closes our side for sending and reads what the client still sends, for a
    // bounded time and amount, before the socket closes.
    void linger();

    void drain(std::size_t drained);

    std::shared_ptr<Listener> listener_;
    const std::string clientKey_;  // empty when the address counts no connections
    std::atomic<std::int64_t> idleSince_{0};
    std::atomic<std::int64_t> quietSince_{0};
    beast::tcp_stream stream_;
    std::unique_ptr<net::steady_timer> stopGrace_;  // only while the service stops
    beast::flat_buffer buffer_{HeaderLimit + BodyLimit + 4096};
    std::optional<http::request_parser<http::string_body>> parser_;
    // An answer and its message, only while they are written: idle connections stay small.
    struct Outgoing {
        explicit Outgoing(HttpResponse response) : answer(std::move(response)) {}
        HttpResponse answer;
        http::response<http::span_body<const char>> message;
        std::optional<http::response_serializer<http::span_body<const char>>> serializer;
    };
    std::unique_ptr<Outgoing> outgoing_;
    State state_ = State::idle;
    std::uint64_t requestsRead_ = 0;
    bool keepAlive_ = false;
    bool head_ = false;
    bool closeAfter_ = false;
    unsigned version_ = 11;
    Clock::time_point requestRead_{};
    std::optional<net::ip::address> peer_;
    std::string client_;
    std::string rateKey_;
    std::string method_;
    std::string target_;
    std::string rawLine_;
};

} // namespace duplora::scores
