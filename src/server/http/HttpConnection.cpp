/*
 * Runs one client connection as a loop of asynchronous steps: waitForRequest() waits for bytes,
 * readRequest() and onHeader() read a request, onRead() hands it to the handler, send() writes the
 * answer, and written() starts the loop again or ends the connection. state_ records the current
 * step, and calls from the listener check it before they act. Those calls must run on the
 * connection's strand, since state_ has no lock; idleSince_ and quietSince_ are atomic because the
 * listener reads them from outside. Pending operations hold a shared pointer, which keeps the
 * connection alive until they end.
 */
#include "HttpConnection.h"

#include "ClientAddress.h"
#include "HeaderValue.h"

#include <boost/beast/core/buffers_to_string.hpp>

#include <algorithm>

namespace duplora::scores {

namespace {

// After a refused request the rest of what the client sends is read and thrown
// away for a moment before the close, so that the answer is not lost to a reset.
constexpr auto LingerTime = std::chrono::seconds(1);
constexpr std::size_t LingerBytes = 64 * 1024;
// Requests still being read when the service stops get this long to finish.
constexpr auto ShutdownReadGrace = std::chrono::seconds(1);
// How much of an unparsable request's first line the log shows.
constexpr std::size_t RawLineLimit = 256;

} // namespace

HttpService::Connection::Connection(std::shared_ptr<Listener> listener, tcp::socket socket, std::string clientKey)
    : listener_(std::move(listener)), clientKey_(std::move(clientKey)), stream_(std::move(socket))
{
    boost::system::error_code error;
    // Set before start() runs, so that the listener can already count a new connection among the
    // quiet ones.
    quietSince_ = Clock::now().time_since_epoch().count();
    const auto peer = stream_.socket().remote_endpoint(error);
    if (!error)
        peer_ = peer.address();
    // A peer that is gone already has no address: such connections are logged as "-" and share
    // that rate key. peer_ stays empty, so identifyClient() leaves both alone.
    client_ = error ? "-" : peer.address().to_string();
    rateKey_ = error ? "-" : rateLimitKey(peer);
    stream_.socket().set_option(tcp::no_delay(true), error);
    stream_.socket().non_blocking(true, error);  // an answer's first write never blocks
    listener_->metrics.connectionOpened();
}

// The listener's map holds connections weakly, so this is where one leaves the map and gives back
// its place in its client's count. remove() still reads clientKey(), which is valid because
// members are destroyed after this body.
HttpService::Connection::~Connection()
{
    listener_->metrics.connectionClosed();
    listener_->remove(this);
}

void HttpService::Connection::shed()
{
    // The listener chose this connection before the call got its turn on the strand: if a request
    // was completed meanwhile, the state is busy and the connection stays.
    if ((state_ == State::idle || state_ == State::reading) && quietSince_ != 0)
        close();
}

void HttpService::Connection::expireIdle(std::int64_t idleBefore)
{
    // Compared again with the sweep's own limit: the connection may have served a request since
    // and begun a new, younger wait.
    if (state_ == State::idle && idleSince_ != 0 && idleSince_ <= idleBefore)
        close();
}

void HttpService::Connection::stop()
{
    if (state_ == State::idle && !requestWaiting())
        close();
    else if (state_ == State::idle || state_ == State::reading)
        closeUnlessAnswering(ShutdownReadGrace);
    // busy: the answer goes out, then the connection closes
}

void HttpService::Connection::cutAtDeadline()
{
    // outgoing_ exists from send() to written(), so busy without it means that the handler has not
    // answered yet; such a connection stays open for its answer.
    if (state_ == State::idle || state_ == State::reading || (state_ == State::busy && outgoing_))
        close();
}

void HttpService::Connection::closeUnlessAnswering(Clock::duration grace)
{
    // Both stop() and waitForRequest() may ask for the grace; the first timer stands, so a second
    // call cannot lengthen it.
    if (stopGrace_)
        return;
    stopGrace_ = std::make_unique<net::steady_timer>(stream_.get_executor(), grace);
    stopGrace_->async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (!error && (self->state_ == State::idle || self->state_ == State::reading))
            self->close();
    });
}

void HttpService::Connection::close()
{
    // Set first, so that handlers of the operations cancelled below find the state changed and do
    // not go on reading. They may call close() again, which does no harm.
    state_ = State::closing;
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    // The timer's handler holds a shared pointer; without the cancel it would keep a closed
    // connection alive until the grace ends.
    if (stopGrace_)
        stopGrace_->cancel();
}

Clock::duration HttpService::Connection::readTimeout() const
{
    return listener_->shuttingDown ? Clock::duration(ShutdownReadGrace) : Clock::duration(listener_->options.readTimeout);
}

bool HttpService::Connection::requestWaiting()
{
    boost::system::error_code error;
    return requestsRead_ == 0 || (stream_.socket().available(error) > 0 && !error);
}

void HttpService::Connection::waitForRequest()
{
    quietSince_ = Clock::now().time_since_epoch().count();
    // Bytes of a next request may have come along with the last one. They have left the socket, so
    // waiting for it to become readable could wait forever.
    if (buffer_.size() > 0) {
        readRequest();
        return;
    }
    state_ = State::idle;
    if (listener_->shuttingDown) {
        if (!requestWaiting()) {
            close();
            return;
        }
        closeUnlessAnswering(ShutdownReadGrace);
    }
    buffer_.shrink_to_fit();
    idleSince_ = Clock::now().time_since_epoch().count();
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code error) {
        // The wait can also succeed just as another call closes the connection; the state tells.
        if (error || self->state_ != State::idle) {
            self->close();
            return;
        }
        self->readRequest();
    });
}

void HttpService::Connection::readRequest()
{
    // Ends the idle time, so the sweep passes over it, but quietSince_ stays: a half-sent request
    // can still be shed.
    idleSince_ = 0;
    state_ = State::reading;
    ++requestsRead_;
    parser_.emplace();
    parser_->header_limit(HeaderLimit);
    parser_->body_limit(BodyLimit);
    // One deadline for header and body together: onHeader() does not renew it, so a client cannot
    // gain time by sending slowly.
    stream_.expires_after(readTimeout());
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                                self->onHeader(error);
                            });
}

void HttpService::Connection::onHeader(boost::system::error_code error)
{
    // A request without a body is done with its header. Errors and a connection closed meanwhile
    // go the same way, as onRead() sorts them out.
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

void HttpService::Connection::onRead(boost::system::error_code error)
{
    requestRead_ = Clock::now();
    // In these cases nobody is left to answer: the client was too slow or hung up, or the
    // connection was closed from this side.
    if (state_ != State::reading || error == beast::error::timeout || error == http::error::end_of_stream ||
        error == http::error::partial_message || error == net::error::operation_aborted) {
        close();
        return;
    }
    // Only errors of the HTTP parser's own category pass, since they mean a malformed or oversized
    // request on a working socket. end_of_stream serves here just to name that category.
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
        // find() gives npos when there is no line end, and the limit then wins. "GET / HTTP/9\r\n"
        // has "\r\n" at 12 and "\n" at 13, so 12 characters are kept.
        rawLine_ = bytes.substr(0, std::min({bytes.find("\r\n"), bytes.find('\n'), RawLineLimit}));
    }
    version_ = header.version() == 10 || header.version() == 11 ? header.version() : 11;
    // On the error paths keepAlive_ is still false, so send() closes the connection after the
    // answer whatever the answer says: the rest of the refused request must not be read as a new
    // one.
    if (error == http::error::body_limit)
        return send(listener_->handler.bodyTooLarge());
    if (error == http::error::header_limit)
        return send(plainAnswer(431, "Die Kopfzeilen sind zu groß.", Route::other, true));
    if (error)
        return send(plainAnswer(400, "Fehlerhafte Anfrage.", Route::other, true));
    const auto request = parser_->release();
    keepAlive_ = request.keep_alive();
    // Must come before the context is built, which only views rateKey_.
    identifyClient(request);
    const RequestContext context{rateKey_, listener_->shuttingDown, stream_.get_executor()};
    // request and context are locals and end with this function: a handler that answers later must
    // keep its own copies of what it needs.
    listener_->handler.dispatch(request, context, [self = shared_from_this()](HttpResponse response) {
        self->send(std::move(response));
    });
}

void HttpService::Connection::identifyClient(const HttpRequest &request)
{
    if (!peer_ || listener_->options.trustedProxies.empty())
        return;
    std::string forwarded;
    const auto [first, last] = request.equal_range("X-Forwarded-For");
    // Repeated fields are joined in their order, so the last address of the last field stays last:
    // "a" and "b, c" become "a,b, c", and c is taken.
    for (auto field = first; field != last; ++field) {
        if (!forwarded.empty())
            forwarded += ',';
        forwarded += field->value();
    }
    const auto client = clientAddress(*peer_, forwarded, listener_->options.trustedProxies);
    client_ = client.to_string();
    rateKey_ = rateLimitKey(client);
}

void HttpService::Connection::send(HttpResponse answer)
{
    // The message body and the serializer only refer to the answer, so it has to live on the heap
    // until written() drops it.
    outgoing_ = std::make_unique<Outgoing>(std::move(answer));
    const auto &a = outgoing_->answer;
    closeAfter_ = a.closes || !keepAlive_ || listener_->shuttingDown;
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
    // A HEAD request gets the length of the body but not the body: for a page of 1200 bytes,
    // Content-Length is 1200 and nothing follows the header.
    const auto body = a.body();
    if (a.status != 304)
        response.content_length(body.size());
    if (!head_)
        response.body() = {body.data(), body.size()};
    response.keep_alive(!closeAfter_);
    // Most answers fit the socket's send buffer: written at once, they need
    // no wait and no timer. The rest waits on the stream, within its timeout.
    auto &serializer = outgoing_->serializer.emplace(response);
    // The loop ends when all is written or the socket takes no more. The serializer remembers how
    // far it got, so async_write below carries on from there.
    boost::system::error_code error;
    while (!serializer.is_done() && !error)
        http::write_some(stream_.socket(), serializer, error);
    if (error != net::error::would_block)
        return written(error);
    // cutAtDeadline() may have run before outgoing_ was set and passed this connection over, so an
    // answer that would have to wait for its client is given up here.
    if (listener_->pastDeadline)
        return written(net::error::timed_out);
    stream_.expires_after(listener_->options.readTimeout);
    http::async_write(stream_, serializer,
                      [self = shared_from_this()](boost::system::error_code writeError, std::size_t) {
                          self->written(writeError);
                      });
}

void HttpService::Connection::written(boost::system::error_code error)
{
    const auto duration = Clock::now() - requestRead_;
    listener_->metrics.requestServed(outgoing_->answer.route, duration);
    const auto &response = outgoing_->message;
    const std::size_t bytes = response.has_content_length() ? response.body().size() : 0;
    if (method_.empty() && target_.empty())
        listener_->log.rawRequest(client_, rawLine_, response.result_int(), bytes, duration);
    else
        listener_->log.request(client_, method_, target_, version_, response.result_int(), bytes, duration);
    // Only now, as the log lines above still read the message. keepAlive_ goes back to false for
    // the next request, which may fail before it sets the value.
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

void HttpService::Connection::linger()
{
    state_ = State::closing;
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once for the whole drain, not for each read, so a client that trickles bytes cannot hold
    // the connection longer.
    stream_.expires_after(LingerTime);
    drain(0);
}

void HttpService::Connection::drain(std::size_t drained)
{
    // What was read is never committed to the buffer, only counted: with full reads of 4096 bytes,
    // the sixteenth reaches 65536 and closes.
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

} // namespace duplora::scores
