#include "HttpService.h"

#include "ClientAddress.h"
#include "HeaderValue.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace duplora::scores {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t HeaderLimit = 8 * 1024;
constexpr std::size_t BodyLimit = 4 * 1024;
// After a refused request the rest of what the client sends is read and thrown
// away for a moment before the close, so that the answer is not lost to a reset.
constexpr auto LingerTime = std::chrono::seconds(1);
constexpr std::size_t LingerBytes = 64 * 1024;
// Requests still being read when the service stops get this long to finish.
constexpr auto ShutdownReadGrace = std::chrono::seconds(1);
constexpr auto AcceptRetryDelay = std::chrono::milliseconds(100);
// Connections idle past the idle timeout are closed by one sweep over all of
// them, this often: a quarter of the timeout, within these bounds.
constexpr Clock::duration MinIdleSweep = std::chrono::milliseconds(50);
constexpr Clock::duration MaxIdleSweep = std::chrono::seconds(5);
// Out of descriptors, this many of the connections that have sent no complete
// request for the longest time are closed to let new clients in.
constexpr std::size_t IdleShedBatch = 16;
// How much of an unparsable request's first line the log shows.
constexpr std::size_t RawLineLimit = 256;

} // namespace

struct HttpService::Shared : std::enable_shared_from_this<HttpService::Shared> {
    Shared(net::io_context &ioContext, Options serviceOptions, const HttpHandler &routes, Metrics &serviceMetrics,
           const ServiceLog &serviceLog)
        : context(ioContext),
          acceptor(net::make_strand(ioContext)),
          acceptRetry(acceptor.get_executor()),
          idleSweep(acceptor.get_executor()),
          drainDeadline(acceptor.get_executor()),
          options(std::move(serviceOptions)),
          handler(routes),
          metrics(serviceMetrics),
          log(serviceLog)
    {
    }

    void accept();
    bool admit(const tcp::socket &socket, std::string &clientKey);
    void add(const std::shared_ptr<Session> &session);
    void remove(Session *session);
    void shedQuiet();
    void sweepIdle();
    void shutdown(std::function<void()> whenDrained);

    net::io_context &context;
    tcp::acceptor acceptor;
    net::steady_timer acceptRetry;
    net::steady_timer idleSweep;
    net::steady_timer drainDeadline;
    Options options;
    const HttpHandler &handler;
    Metrics &metrics;
    const ServiceLog &log;

    std::atomic<bool> shuttingDown{false};
    // The stop's drain deadline has passed: an answer the client does not
    // take at once is not waited for.
    std::atomic<bool> pastDeadline{false};
    std::mutex sessionsMutex;
    std::unordered_map<Session *, std::weak_ptr<Session>> sessions;
    std::unordered_map<std::string, unsigned> connectionsPerClient;  // by rateLimitKey
    std::function<void()> drained;
    // The acceptor's: an episode of failed accepts (out of descriptors), logged
    // once at its start and once at its end.
    std::uint64_t failedAccepts = 0;
};

// One client connection: reads requests within their time bounds, hands each
// to the handler and writes the answer. A request's read, its answer's write
// and the linger after a refusal are timed by the stream itself
// (expires_after): when the time passes, the stream closes and the operation
// ends with beast::error::timeout. Between requests a connection waits for
// readiness alone, timed by the service's idle sweep.
class HttpService::Session : public std::enable_shared_from_this<HttpService::Session> {
public:
    Session(std::shared_ptr<Shared> shared, tcp::socket socket, std::string clientKey)
        : shared_(std::move(shared)), clientKey_(std::move(clientKey)), stream_(std::move(socket))
    {
        boost::system::error_code error;
        quietSince_ = Clock::now().time_since_epoch().count();
        const auto peer = stream_.socket().remote_endpoint(error);
        if (!error)
            peer_ = peer.address();
        client_ = error ? "-" : peer.address().to_string();
        rateKey_ = error ? "-" : rateLimitKey(peer);
        stream_.socket().set_option(tcp::no_delay(true), error);
        stream_.socket().non_blocking(true, error);  // an answer's first write never blocks
        shared_->metrics.connectionOpened();
    }

    ~Session()
    {
        shared_->metrics.connectionClosed();
        shared_->remove(this);
    }

    const std::string &clientKey() const { return clientKey_; }
    // Since when the connection waits for a request (steady nanoseconds), 0
    // while it has one.
    std::int64_t idleSince() const { return idleSince_; }
    // Since when it has sent no complete request: idle, or still sending one
    // (steady nanoseconds); 0 while a request of it is answered.
    std::int64_t quietSince() const { return quietSince_; }

    // Descriptors are short: closes the connection if it still holds no
    // complete request (idle, or half-sent). One being answered is kept.
    void shed()
    {
        if ((state_ == State::idle || state_ == State::reading) && quietSince_ != 0)
            close();
    }

    // The idle sweep found it waiting too long: closes it if it still is.
    void expireIdle(std::int64_t idleBefore)
    {
        if (state_ == State::idle && idleSince_ != 0 && idleSince_ <= idleBefore)
            close();
    }

    net::any_io_executor executor() { return stream_.get_executor(); }
    void start() { waitForRequest(); }

    // The service is stopping: runs on the session's strand. A connection that
    // holds no request closes now; one being read gets a short grace.
    void stop()
    {
        if (state_ == State::idle && !requestWaiting())
            close();
        else if (state_ == State::idle || state_ == State::reading)
            closeUnlessAnswering(ShutdownReadGrace);
        // busy: the answer goes out, then the connection closes
    }

    // The drain deadline has passed: a connection whose answer waits for its
    // client to read, or that still reads, closes now; one whose post waits
    // for the database gets its 503 (the ledger gives up) and then closes.
    void cutAtDeadline()
    {
        if (state_ == State::idle || state_ == State::reading || (state_ == State::busy && outgoing_))
            close();
    }

private:
    enum class State { idle, reading, busy, closing };

    // A read under way has the stream's own timeout, longer than this grace:
    // the connection closes at the grace unless by then its answer is under way.
    void closeUnlessAnswering(Clock::duration grace)
    {
        if (stopGrace_)
            return;
        stopGrace_ = std::make_unique<net::steady_timer>(stream_.get_executor(), grace);
        stopGrace_->async_wait([self = shared_from_this()](boost::system::error_code error) {
            if (!error && (self->state_ == State::idle || self->state_ == State::reading))
                self->close();
        });
    }

    void close()
    {
        state_ = State::closing;
        boost::system::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        if (stopGrace_)
            stopGrace_->cancel();
    }

    Clock::duration readTimeout() const
    {
        return shared_->shuttingDown ? Clock::duration(ShutdownReadGrace) : Clock::duration(shared_->options.readTimeout);
    }

    // While the service stops, a connection is closed only when it holds no
    // request: one that is new (its client connected to send one) or has
    // bytes waiting gets the grace to be read and answered (a post with 503),
    // so that no client that sent a post finds its connection closed unanswered.
    bool requestWaiting()
    {
        boost::system::error_code error;
        return requestsRead_ == 0 || (stream_.socket().available(error) > 0 && !error);
    }

    // Waits until the next request's first bytes can be read, holding no
    // buffer and no timer: thousands of idle connections cost little, and the
    // service's idle sweep closes those that wait longer than the idle timeout.
    void waitForRequest()
    {
        quietSince_ = Clock::now().time_since_epoch().count();
        if (buffer_.size() > 0) {
            readRequest();
            return;
        }
        state_ = State::idle;
        if (shared_->shuttingDown) {
            if (!requestWaiting()) {
                close();
                return;
            }
            closeUnlessAnswering(ShutdownReadGrace);
        }
        buffer_.shrink_to_fit();
        idleSince_ = Clock::now().time_since_epoch().count();
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code error) {
            if (error || self->state_ != State::idle) {
                self->close();
                return;
            }
            self->readRequest();
        });
    }

    void readRequest()
    {
        idleSince_ = 0;
        state_ = State::reading;
        ++requestsRead_;
        parser_.emplace();
        parser_->header_limit(HeaderLimit);
        parser_->body_limit(BodyLimit);
        stream_.expires_after(readTimeout());
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                                    self->onHeader(error);
                                });
    }

    // The header is in: a client that waits for "100 Continue" before it
    // sends the body is told to go on at once, then the body is read.
    void onHeader(boost::system::error_code error)
    {
        if (error || state_ != State::reading || parser_->is_done())
            return onRead(error);
        const auto &header = parser_->get();
        // (A client whose body is here already has not waited.)
        if (header.version() >= 11 && buffer_.size() == 0 &&
            equalsIgnoringCase(headerValue(header[http::field::expect]), "100-continue")) {
            static constexpr std::string_view Continue = "HTTP/1.1 100 Continue\r\n\r\n";
            // A few bytes on a socket that has sent nothing yet: they fit. Should
            // they not, the client sends its body after its own wait.
            boost::system::error_code ignored;
            stream_.socket().write_some(net::buffer(Continue.data(), Continue.size()), ignored);
        }
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](boost::system::error_code readError, std::size_t) {
                             self->onRead(readError);
                         });
    }

    void onRead(boost::system::error_code error)
    {
        requestRead_ = Clock::now();
        if (state_ != State::reading || error == beast::error::timeout || error == http::error::end_of_stream ||
            error == http::error::partial_message || error == net::error::operation_aborted) {
            close();
            return;
        }
        if (error && error.category() != http::make_error_code(http::error::end_of_stream).category()) {
            close();  // the connection failed
            return;
        }
        state_ = State::busy;
        quietSince_ = 0;
        if (stopGrace_)
            stopGrace_->cancel();
        const auto &header = parser_->get();
        method_ = header.method_string();
        target_ = header.target();
        head_ = header.method() == http::verb::head;
        rawLine_.clear();
        if (error) {
            // What came, for the log: the parser may not have got as far as the method.
            const auto bytes = beast::buffers_to_string(buffer_.data());
            rawLine_ = bytes.substr(0, std::min({bytes.find("\r\n"), bytes.find('\n'), RawLineLimit}));
        }
        version_ = header.version() == 10 || header.version() == 11 ? header.version() : 11;
        if (error == http::error::body_limit)
            return send(shared_->handler.bodyTooLarge());
        if (error == http::error::header_limit)
            return send(plainAnswer(431, "Die Kopfzeilen sind zu groß.", Route::other, true));
        if (error)
            return send(plainAnswer(400, "Fehlerhafte Anfrage.", Route::other, true));
        const auto request = parser_->release();
        keepAlive_ = request.keep_alive();
        identifyClient(request);
        const RequestContext context{rateKey_, shared_->shuttingDown, stream_.get_executor()};
        shared_->handler.dispatch(request, context, [self = shared_from_this()](HttpResponse response) {
            self->send(std::move(response));
        });
    }

    // Forwarded requests from a trusted proxy count against the client it names.
    void identifyClient(const HttpRequest &request)
    {
        if (!peer_ || shared_->options.trustedProxies.empty())
            return;
        std::string forwarded;
        const auto [first, last] = request.equal_range("X-Forwarded-For");
        for (auto field = first; field != last; ++field) {
            if (!forwarded.empty())
                forwarded += ',';
            forwarded += field->value();
        }
        const auto client = clientAddress(*peer_, forwarded, shared_->options.trustedProxies);
        client_ = client.to_string();
        rateKey_ = rateLimitKey(client);
    }

    // The answer's bytes stay where they are until it is written: in outgoing_.
    void send(HttpResponse answer)
    {
        outgoing_ = std::make_unique<Outgoing>(std::move(answer));
        const auto &a = outgoing_->answer;
        closeAfter_ = a.closes || !keepAlive_ || shared_->shuttingDown;
        auto &response = outgoing_->message;
        response.result(a.status);
        response.version(version_);
        response.set(http::field::server, "duplora-scores");
        response.set(http::field::content_type, a.contentType);
        if (a.status == 405)
            response.set(http::field::allow, a.allow);
        if (a.status == 429)
            response.set(http::field::retry_after, std::to_string(a.retryAfter));
        if ((a.status == 200 || a.status == 304) && !a.etag.empty()) {
            response.set(http::field::etag, a.etag);
            response.set(http::field::cache_control, a.cacheControl);
        } else if (a.status == 200 && a.route != Route::post) {
            response.set(http::field::cache_control, "no-cache");
        }
        const auto body = a.body();
        if (a.status != 304)
            response.content_length(body.size());
        if (!head_)
            response.body() = {body.data(), body.size()};
        response.keep_alive(!closeAfter_);
        // Most answers fit the socket's send buffer: written at once, they need
        // no wait and no timer. The rest waits on the stream, within its timeout.
        auto &serializer = outgoing_->serializer.emplace(response);
        boost::system::error_code error;
        while (!serializer.is_done() && !error)
            http::write_some(stream_.socket(), serializer, error);
        if (error != net::error::would_block)
            return written(error);
        if (shared_->pastDeadline)
            return written(net::error::timed_out);
        stream_.expires_after(shared_->options.readTimeout);
        http::async_write(stream_, serializer,
                          [self = shared_from_this()](boost::system::error_code writeError, std::size_t) {
                              self->written(writeError);
                          });
    }

    void written(boost::system::error_code error)
    {
        const auto duration = Clock::now() - requestRead_;
        shared_->metrics.requestServed(outgoing_->answer.route, duration);
        const auto &response = outgoing_->message;
        const std::size_t bytes = response.has_content_length() ? response.body().size() : 0;
        if (method_.empty() && target_.empty())
            shared_->log.rawRequest(client_, rawLine_, response.result_int(), bytes, duration);
        else
            shared_->log.request(client_, method_, target_, version_, response.result_int(), bytes, duration);
        outgoing_.reset();
        parser_.reset();
        keepAlive_ = false;
        head_ = false;
        if (error) {
            close();
        } else if (closeAfter_) {
            linger();
        } else {
            waitForRequest();
        }
    }

    // Closes our side for sending and reads what the client still sends, for a
    // bounded time and amount, before the socket closes.
    void linger()
    {
        state_ = State::closing;
        boost::system::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(LingerTime);
        drain(0);
    }

    void drain(std::size_t drained)
    {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this(), drained](
                                                           boost::system::error_code error, std::size_t bytes) {
            if (error || drained + bytes >= LingerBytes) {
                self->close();
                return;
            }
            self->drain(drained + bytes);
        });
    }

    std::shared_ptr<Shared> shared_;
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
void HttpService::Shared::accept()
{
    acceptor.async_accept(net::make_strand(context), [self = shared_from_this()](boost::system::error_code error,
                                                                                 tcp::socket socket) {
        if (self->shuttingDown || !self->acceptor.is_open())
            return;
        if (error) {
            if (error == net::error::no_descriptors || error == net::error::no_buffer_space ||
                error == net::error::no_memory || error == boost::system::errc::too_many_files_open_in_system) {
                // Out of descriptors: make room by closing the connections
                // that have sent no complete request for the longest time, and
                // pause instead of spinning on the listening socket. Those
                // admitted keep their turn: a new client is the last to go.
                if (self->failedAccepts++ == 0)
                    self->log.warning("cannot accept connections: " + error.message() +
                                      "; closing those that have sent no complete request for the longest time");
                self->shedQuiet();
                self->acceptRetry.expires_after(AcceptRetryDelay);
                self->acceptRetry.async_wait([self](boost::system::error_code waitError) {
                    if (!waitError)
                        self->accept();
                });
                return;
            }
            self->accept();
            return;
        }
        if (self->failedAccepts > 0) {
            self->log.info("accepting connections again after " + std::to_string(self->failedAccepts) +
                           " failed accepts");
            self->failedAccepts = 0;
        }
        std::string clientKey;
        if (!self->admit(socket, clientKey)) {
            self->accept();  // the socket closes as it goes
            return;
        }
        auto session = std::make_shared<Session>(self, std::move(socket), std::move(clientKey));
        self->add(session);
        net::post(session->executor(), [session] { session->start(); });
        self->accept();
    });
}

// Counts the connection against its client address; false (and the
// connection is to be closed) when that address holds its maximum already.
// Trusted proxies carry many clients and are not counted.
bool HttpService::Shared::admit(const tcp::socket &socket, std::string &clientKey)
{
    boost::system::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error)
        return false;
    const auto &proxies = options.trustedProxies;
    if (std::find(proxies.begin(), proxies.end(), peer.address()) != proxies.end())
        return true;
    clientKey = rateLimitKey(peer);
    std::lock_guard lock(sessionsMutex);
    unsigned &count = connectionsPerClient[clientKey];
    if (count >= options.clientConnections) {
        log.debug("a client holds " + std::to_string(count) + " connections already; one more closed: " +
                  peer.address().to_string());
        return false;
    }
    ++count;
    return true;
}

void HttpService::Shared::shedQuiet()
{
    std::vector<std::pair<std::int64_t, std::shared_ptr<Session>>> idle;
    {
        std::lock_guard lock(sessionsMutex);
        for (const auto &[pointer, weak] : sessions) {
            if (auto session = weak.lock(); session && session->quietSince() != 0)
                idle.emplace_back(session->quietSince(), std::move(session));
        }
    }
    const auto shed = std::min(idle.size(), IdleShedBatch);
    std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(shed), idle.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
    for (std::size_t i = 0; i < shed; ++i)
        net::post(idle[i].second->executor(), [session = idle[i].second] { session->shed(); });
}

void HttpService::Shared::sweepIdle()
{
    idleSweep.expires_after(std::clamp<Clock::duration>(options.idleTimeout / 4, MinIdleSweep, MaxIdleSweep));
    idleSweep.async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (error || self->shuttingDown)
            return;
        const auto idleBefore = (Clock::now() - self->options.idleTimeout).time_since_epoch().count();
        std::vector<std::shared_ptr<Session>> expired;
        {
            std::lock_guard lock(self->sessionsMutex);
            for (const auto &[pointer, weak] : self->sessions) {
                const auto since = pointer->idleSince();
                if (since == 0 || since > idleBefore)
                    continue;
                if (auto session = weak.lock())
                    expired.push_back(std::move(session));
            }
        }
        for (auto &session : expired)
            net::post(session->executor(), [session, idleBefore] { session->expireIdle(idleBefore); });
        self->sweepIdle();
    });
}

void HttpService::Shared::add(const std::shared_ptr<Session> &session)
{
    std::lock_guard lock(sessionsMutex);
    sessions.emplace(session.get(), session);
}

void HttpService::Shared::remove(Session *session)
{
    std::function<void()> done;
    {
        std::lock_guard lock(sessionsMutex);
        sessions.erase(session);
        if (!session->clientKey().empty()) {
            if (const auto it = connectionsPerClient.find(session->clientKey());
                it != connectionsPerClient.end() && --it->second == 0)
                connectionsPerClient.erase(it);
        }
        if (shuttingDown && sessions.empty() && drained)
            done = std::exchange(drained, nullptr);
    }
    if (done)
        net::post(context, std::move(done));
}

void HttpService::Shared::shutdown(std::function<void()> whenDrained)
{
    net::post(acceptor.get_executor(), [self = shared_from_this(), whenDrained = std::move(whenDrained)]() mutable {
        if (self->shuttingDown.exchange(true))
            return;
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
        self->acceptRetry.cancel();
        self->idleSweep.cancel();
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard lock(self->sessionsMutex);
            for (const auto &[pointer, weak] : self->sessions) {
                if (auto session = weak.lock())
                    open.push_back(std::move(session));
            }
            if (self->sessions.empty()) {
                net::post(self->context, std::move(whenDrained));
                return;
            }
            self->drained = std::move(whenDrained);
        }
        for (auto &session : open)
            net::post(session->executor(), [session] { session->stop(); });
        self->drainDeadline.expires_after(self->options.drainTimeout);
        self->drainDeadline.async_wait([self](boost::system::error_code error) {
            if (error)
                return;
            // Before the line: whatever waits for a lock after it gives up.
            self->handler.drainDeadlinePassed();
            self->pastDeadline = true;
            self->log.warning("the drain deadline has passed: posts still waiting for the database get 503, "
                              "clients that do not take their answers are cut");
            std::vector<std::shared_ptr<Session>> stillOpen;
            {
                std::lock_guard lock(self->sessionsMutex);
                for (const auto &[pointer, weak] : self->sessions) {
                    if (auto session = weak.lock())
                        stillOpen.push_back(std::move(session));
                }
            }
            for (auto &session : stillOpen)
                net::post(session->executor(), [session] { session->cutAtDeadline(); });
        });
    });
}

HttpService::HttpService(net::io_context &context, const tcp::endpoint &listen, Options options,
                         const HttpHandler &handler, Metrics &metrics, const ServiceLog &log)
    : shared_(std::make_shared<Shared>(context, std::move(options), handler, metrics, log))
{
    auto &acceptor = shared_->acceptor;
    acceptor.open(listen.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (listen.protocol() == tcp::v6())
        acceptor.set_option(net::ip::v6_only(true));
    acceptor.bind(listen);
    acceptor.listen(net::socket_base::max_listen_connections);
}

HttpService::~HttpService() = default;

tcp::endpoint HttpService::localEndpoint() const
{
    return shared_->acceptor.local_endpoint();
}

void HttpService::start()
{
    net::post(shared_->acceptor.get_executor(), [shared = shared_] {
        shared->accept();
        shared->sweepIdle();
    });
}

void HttpService::shutdown(std::function<void()> drained)
{
    shared_->shutdown(std::move(drained));
}

} // namespace duplora::scores
