/*
 * Accepts TCP connections, reads HTTP requests from them and answers with score placements, top
 * lists, pictures, health and metrics. Shared holds the listening socket and the table of open
 * connections; each admitted socket gets a Session that goes round from waitForRequest() through
 * readRequest(), onRead(), handle(), send() and written(). A connection works on a strand of its
 * own and the acceptor on another, while the table between them is guarded by sessionsMutex.
 * Shutdown stops accepting, lets open requests finish and reports once the last Session is
 * destroyed. The context, store, board, metrics and log are held by reference and must outlive all
 * of this.
 */
#include "HttpService.h"

#include "ClientAddress.h"
#include "Cp1252.h"
#include "MonthKey.h"
#include "PageAssets.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A request with a longer header block is answered with 431.
constexpr std::size_t HeaderLimit = 8 * 1024;
// A longer body is refused with 413 before it has been read whole.
constexpr std::size_t BodyLimit = 4 * 1024;
// After a refused request the rest of what the client sends is read and thrown
// away for a moment before the close, so that the answer is not lost to a reset.
constexpr auto LingerTime = std::chrono::seconds(1);
// The drain ends at this amount or at LingerTime, whichever comes first; with reads of at most
// 4096 bytes the amount takes 16 full reads or more.
constexpr std::size_t LingerBytes = 64 * 1024;
// Requests still being read when the service stops get this long to finish.
constexpr auto ShutdownReadGrace = std::chrono::seconds(1);
constexpr auto AcceptRetryDelay = std::chrono::milliseconds(100);
// Out of descriptors, this many of the longest idle connections are closed to
// let new clients in.
constexpr std::size_t IdleShedBatch = 16;
// How much of an unparsable request's first line the log shows.
constexpr std::size_t RawLineLimit = 256;

const std::string PlainText = "text/plain; charset=windows-1252";

// A short German answer in Windows-1252.
std::string answer(std::string_view utf8)
{
    // When the conversion yields nothing, the text goes out in its UTF-8 bytes rather than not at
    // all.
    return utf8ToCp1252(utf8).value_or(std::string(utf8));
}

// Parses a list length strictly: nullopt for an empty text, a sign, a blank, a leading zero or a
// number above TopBoard::MaxLimit.
std::optional<std::size_t> limitParameter(std::string_view text)
{
    // Three digits keep value at 999 or below, so the loop cannot overflow. The test for a leading
    // zero turns away "0" as well as "007".
    if (text.empty() || text.size() > 3 || text[0] == '0')
        return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // "42" gives 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42.
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (value < 1 || value > TopBoard::MaxLimit)
        return std::nullopt;
    return value;
}

// Compares the media type alone, without its parameters and regardless of ASCII case:
// "Application/X-WWW-Form-Urlencoded ; charset=UTF-8" is cut at the semicolon, loses the trailing
// blank and matches.
bool isFormContentType(std::string_view value)
{
    const auto semicolon = value.find(';');
    // Without a semicolon find() returns npos, and substr(0, npos) is the whole value.
    std::string_view type = value.substr(0, semicolon);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    constexpr std::string_view form = "application/x-www-form-urlencoded";
    if (type.size() != form.size())
        return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        // Only A to Z are folded, by hand, so the result does not depend on the locale. The
        // constant is lower case already and must stay so.
        const char c = type[i] >= 'A' && type[i] <= 'Z' ? static_cast<char>(type[i] - 'A' + 'a') : type[i];
        if (c != form[i])
            return false;
    }
    return true;
}

// Maps a checker's rejection to the reason the metrics count. The switch has no default, so a
// compiler can warn when a new PostRejection is not handled here; the return after it serves
// values outside the enumeration.
RejectReason rejectReason(PostRejection rejection)
{
    switch (rejection) {
    case PostRejection::malformed:
        return RejectReason::malformed;
    case PostRejection::app:
        return RejectReason::app;
    case PostRejection::number:
        return RejectReason::number;
    case PostRejection::checkFormat:
        return RejectReason::checkFormat;
    case PostRejection::checkValue:
        return RejectReason::checkValue;
    case PostRejection::implausible:
        return RejectReason::implausible;
    case PostRejection::name:
        return RejectReason::name;
    }
    return RejectReason::malformed;
}

} // namespace

// What the sessions and the acceptor have in common. Pending handlers and sessions hold it by
// shared_ptr, so it may live on after the HttpService that made it, until the last of them is
// gone.
struct HttpService::Shared : std::enable_shared_from_this<HttpService::Shared> {
    // Members are initialised in the order of their declaration, so options has to stay above
    // rateLimiter and the paths. They read this->options because the parameter of the same name
    // has been moved from. basePath needs its trailing slash: "/spiel/" gives "/spiel/highscore".
    Shared(net::io_context &context, Options options, ScoreLedger &store, TopBoard &board, Metrics &metrics,
           const ServiceLog &log)
        : context(context),
          acceptor(net::make_strand(context)),
          acceptRetry(acceptor.get_executor()),
          drainDeadline(acceptor.get_executor()),
          options(std::move(options)),
          store(store),
          board(board),
          metrics(metrics),
          log(log),
          rateLimiter(this->options.rateLimit, this->options.rateBurst),
          postPath(this->options.basePath + "vivara.php"),
          highscorePath(this->options.basePath + "highscore"),
          apiPath(this->options.basePath + "api/top"),
          monthPrefix(this->options.basePath + "monat/"),
          assetPrefix(this->options.basePath + "static/")
    {
    }

    void accept();
    bool admit(const tcp::socket &socket, std::string &clientKey);
    void add(const std::shared_ptr<Session> &session);
    void remove(Session *session);
    void shedIdle();
    void shutdown(std::function<void()> whenDrained);

    net::io_context &context;
    // Its strand also runs both timers and the body of shutdown(), so accepting and stopping never
    // overlap.
    tcp::acceptor acceptor;
    net::steady_timer acceptRetry;
    // Started by shutdown(); limits how long posts may wait for the store after that.
    net::steady_timer drainDeadline;
    Options options;
    ScoreLedger &store;
    TopBoard &board;
    Metrics &metrics;
    const ServiceLog &log;
    RateLimiter rateLimiter;
    const std::string postPath;
    const std::string highscorePath;
    const std::string apiPath;
    const std::string monthPrefix;
    const std::string assetPrefix;

    // Set on the acceptor's strand and read on the sessions' strands, hence atomic. It is never
    // reset.
    std::atomic<bool> shuttingDown{false};
    std::mutex sessionsMutex;
    // Weak, so that the table keeps no session alive: a session lives as long as a pending handler
    // holds it. The raw pointer is the key because ~Session() must still find its entry when the
    // weak pointer has already expired.
    std::unordered_map<Session *, std::weak_ptr<Session>> sessions;
    std::unordered_map<std::string, unsigned> connectionsPerClient;  // by rateLimitKey
    // The callback of shutdown(), guarded by sessionsMutex; remove() takes it out when the last
    // session goes.
    std::function<void()> drained;
};

// One connection and its requests, one after another. Each asynchronous step captures
// shared_from_this(), so the session destroys itself when it starts no further step. Apart from
// construction, destruction and idleSince(), its methods must run on the socket's strand, since
// its fields have no lock.
class HttpService::Session : public std::enable_shared_from_this<HttpService::Session> {
public:
    Session(std::shared_ptr<Shared> shared, tcp::socket socket, std::string clientKey)
        : shared_(std::move(shared)), clientKey_(std::move(clientKey)), socket_(std::move(socket)),
          deadline_(socket_.get_executor())
    {
        // A client may be gone before this runs. The error code form does not throw then, and "-"
        // takes the place of the address in the log and as the rate key.
        boost::system::error_code error;
        const auto peer = socket_.remote_endpoint(error);
        if (!error)
            peer_ = peer.address();
        client_ = error ? "-" : peer.address().to_string();
        rateKey_ = error ? "-" : rateLimitKey(peer);
        // Sends small answers at once instead of letting Nagle's algorithm hold them back.
        socket_.set_option(tcp::no_delay(true), error);
        shared_->metrics.connectionOpened();
    }

    ~Session()
    {
        // Runs on whichever thread drops the last reference. remove() takes sessionsMutex, so that
        // reference must not be dropped while the mutex is held.
        shared_->metrics.connectionClosed();
        shared_->remove(this);
    }

    const std::string &clientKey() const { return clientKey_; }
    // Since when the connection waits for a request (steady nanoseconds), 0
    // while it has one.
    std::int64_t idleSince() const { return idleSince_; }

    // Descriptors are short: closes the connection if it is still idle.
    void shed()
    {
        // Both tests are needed: a request may have come since shedIdle() chose this session, and
        // a session that has not started yet is in State::idle with idleSince_ still 0.
        if (state_ == State::idle && idleSince_ != 0)
            close();
    }

    net::any_io_executor executor() { return socket_.get_executor(); }
    void start() { waitForRequest(); }

    // The service is stopping: runs on the session's strand.
    void stop()
    {
        if (state_ == State::idle) {
            if (requestWaiting())
                arm(ShutdownReadGrace);  // the pending wait reads it; a post gets 503
            else
                close();
        } else if (state_ == State::reading) {
            // Replaces the longer read timeout, so that a slow request cannot hold up the
            // shutdown.
            arm(ShutdownReadGrace);
        }
        // busy: the answer goes out, then the connection closes
    }

private:
    // idle waits for a first byte, reading has a request under way, busy runs from the parsed
    // request to the written answer, and closing covers both the lingering and the closed socket.
    enum class State { idle, reading, busy, closing };

    // A deadline that has expired may already have its handler queued when it
    // is cancelled or set anew: the handler acts only if no later arm() or
    // disarm() came, so that a request read in time (and perhaps already
    // stored) never loses its answer to an old deadline.
    void arm(Clock::duration timeout)
    {
        // For example, arm() makes the generation 5 and its timer expires; if disarm() raises it
        // to 6 before the queued handler runs, the handler compares 5 with 6 and does nothing.
        const auto generation = ++deadlineGeneration_;
        deadline_.expires_after(timeout);
        deadline_.async_wait([self = shared_from_this(), generation](boost::system::error_code error) {
            if (!error && generation == self->deadlineGeneration_) {
                // Closing the socket ends the pending operation, whose handler then closes the
                // session. The flag is for an operation that had already succeeded with its
                // handler still queued: that handler sees no error.
                self->timedOut_ = true;
                boost::system::error_code ignored;
                self->socket_.close(ignored);
            }
        });
    }

    void close()
    {
        // May run twice for one session: closing cancels the pending operation, and its handler
        // calls close() again. The errors of the second round are ignored.
        state_ = State::closing;
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        disarm();
    }

    void disarm()
    {
        // cancel() stops a wait that is still pending; the new generation disables a handler that
        // is already queued.
        ++deadlineGeneration_;
        deadline_.cancel();
    }

    // While the service stops, a connection is closed only when it holds no
    // request: one that is new (its client connected to send one) or has
    // bytes waiting gets the grace to be read and answered (a post with 503),
    // so that no client that sent a post finds its connection closed unanswered.
    bool requestWaiting()
    {
        boost::system::error_code error;
        // available() reports bytes that have reached the socket but were not read yet; an error
        // there counts as nothing waiting.
        return requestsRead_ == 0 || (socket_.available(error) > 0 && !error);
    }

    // Waits for the next request's first byte without holding a buffer.
    void waitForRequest()
    {
        // A client may send its next request without waiting for the answer. Those bytes were read
        // along with the previous request, so the socket might never become readable for them.
        if (buffer_.size() > 0) {
            readRequest();
            return;
        }
        state_ = State::idle;
        // Reached when the service began to stop while an answer was already being written with
        // keep-alive: closeAfter_ had been decided before that.
        if (shared_->shuttingDown && !requestWaiting()) {
            close();
            return;
        }
        buffer_.shrink_to_fit();
        idleSince_ = Clock::now().time_since_epoch().count();
        arm(shared_->shuttingDown ? Clock::duration(ShutdownReadGrace) : Clock::duration(shared_->options.idleTimeout));
        // The wait also ends when the client closes its side. The read that follows then reports
        // end_of_stream, and onRead() closes without an answer.
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code error) {
            if (error || self->timedOut_) {
                self->close();
                return;
            }
            self->readRequest();
        });
    }

    void readRequest()
    {
        // From here on shedIdle() passes this connection over.
        idleSince_ = 0;
        state_ = State::reading;
        ++requestsRead_;
        // A parser serves one message only, so each request gets a new one. The limits have to be
        // set before the read starts.
        parser_.emplace();
        parser_->header_limit(HeaderLimit);
        parser_->body_limit(BodyLimit);
        // One deadline for the whole request, header and body together; it is not extended when
        // more bytes arrive.
        arm(shared_->shuttingDown ? Clock::duration(ShutdownReadGrace) : Clock::duration(shared_->options.readTimeout));
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                             self->onRead(error);
                         });
    }

    void onRead(boost::system::error_code error)
    {
        // Taken before anything else, so the logged duration runs from the complete request to the
        // written answer and leaves out the time the client took to send.
        requestRead_ = Clock::now();
        // In these cases there is nobody to answer: the deadline closed the socket, the client
        // left between requests or in the middle of one, or the operation was cancelled.
        if (timedOut_ || error == http::error::end_of_stream || error == http::error::partial_message ||
            error == net::error::operation_aborted) {
            close();
            return;
        }
        // Errors of the HTTP category mean that bytes came but broke the protocol or a limit, and
        // these get an answer below. Errors of another category come from the connection itself.
        if (error && error.category() != http::make_error_code(http::error::end_of_stream).category()) {
            close();  // the connection failed
            return;
        }
        state_ = State::busy;
        // No deadline runs while the request is handled, so a post may wait for the store longer
        // than the read timeout. send() sets the next one.
        disarm();
        const auto &header = parser_->get();
        // Copied, because release() moves the message out of the parser and the log line is
        // written only after the answer.
        method_ = header.method_string();
        target_ = header.target();
        rawLine_.clear();
        if (error) {
            // What came, for the log: the parser may not have got as far as the method.
            const auto bytes = beast::buffers_to_string(buffer_.data());
            // A find() without a hit gives npos, the largest value, so std::min falls back to
            // RawLineLimit. "HELLO\r\nabc" has its line end at 5 and logs as "HELLO".
            rawLine_ = bytes.substr(0, std::min({bytes.find("\r\n"), bytes.find('\n'), RawLineLimit}));
        }
        version_ = header.version() == 10 || header.version() == 11 ? header.version() : 11;
        // The parser stopped somewhere inside the request, so the start of the next one is
        // unknown; these three answers therefore close the connection.
        if (error == http::error::body_limit) {
            reject(RejectReason::tooLarge, 413, "Die Anfrage ist zu groß.", true);
        } else if (error == http::error::header_limit) {
            respond(431, PlainText, answer("Die Kopfzeilen sind zu groß."), Route::other, true);
        } else if (error) {
            respond(400, PlainText, answer("Fehlerhafte Anfrage."), Route::other, true);
        } else {
            handle(parser_->release());
        }
    }

    void handle(http::request<http::string_body> request)
    {
        // Stays false for requests that fail before this point, which makes send() close after
        // them.
        keepAlive_ = request.keep_alive();
        identifyClient(request);
        // Accepts a path with an optional query; an absolute URL or "*" gets 400. The result
        // refers to the request's own text, so request has to live as long as target is used.
        const auto target = boost::urls::parse_origin_form(request.target());
        if (!target) {
            respond(400, PlainText, answer("Fehlerhafte Anfrage."), Route::other, false);
            return;
        }
        // path() decodes percent escapes, so the comparisons below see "/highscore" for
        // "/%68ighscore".
        const std::string path = target->path();
        const auto method = request.method();
        const bool read = method == http::verb::get || method == http::verb::head;
        // Has to be set before any answer below, since send() leaves out the body by it.
        head_ = method == http::verb::head;

        if (path == shared_->postPath) {
            if (method != http::verb::post)
                return notAllowed("POST", Route::post);
            return post(request);
        }
        if (path == shared_->options.basePath || path == shared_->highscorePath) {
            if (!read)
                return notAllowed("GET, HEAD", Route::page);
            return servePage(request, Route::page, [&] { return shared_->board.page(); });
        }
        if (path.starts_with(shared_->monthPrefix) || path.starts_with(shared_->assetPrefix))
            return serveTopPageExtras(request, path, target->params());
        if (path == shared_->apiPath) {
            if (!read)
                return notAllowed("GET, HEAD", Route::api);
            // Without the parameter the list has 10 entries. A parameter that is present but
            // invalid empties the optional and gets 400 rather than the default.
            std::optional<std::size_t> limit = 10;
            if (const auto it = target->params().find("limit"); it != target->params().end())
                limit = limitParameter((*it).value);
            if (!limit)
                return respond(400, PlainText, answer("limit muss eine Zahl von 1 bis 100 sein."), Route::api, false);
            if (const auto it = target->params().find("month"); it != target->params().end()) {
                const auto month = parseMonthKey((*it).value);
                if (!month)
                    return respond(404, PlainText, answer("Diesen Monat gibt es nicht."), Route::api, false);
                return servePage(request, Route::api, [&] { return shared_->board.monthJson(*month, *limit); });
            }
            return servePage(request, Route::api, [&] { return shared_->board.json(*limit); });
        }
        // This path and /metrics are fixed and do not move with basePath.
        if (path == "/healthz") {
            if (!read)
                return notAllowed("GET, HEAD", Route::other);
            const auto &healthy = shared_->options.healthy;
            // The configured check takes precedence if there is one; otherwise the store is asked
            // during the request.
            if (healthy ? healthy() : shared_->store.healthy())
                return respond(200, "text/plain; charset=utf-8", "ok\n", Route::other, false);
            return respond(503, "text/plain; charset=utf-8", "database unavailable\n", Route::other, false);
        }
        if (path == "/metrics") {
            if (!read)
                return notAllowed("GET, HEAD", Route::other);
            return respond(200, "text/plain; version=0.0.4; charset=utf-8",
                           shared_->metrics.text(shared_->store.count()), Route::other, false);
        }
        respond(404, PlainText, answer("Nicht gefunden."), Route::other, false);
    }

    // A page or JSON text from the board: 304 when the client holds it already.
    template <typename Render>
    void servePage(const http::request<http::string_body> &request, Route route, Render render)
    {
        // render() runs before anything of the answer is set, so an exception from the board can
        // still become a clean 503.
        std::shared_ptr<const RenderedPage> page;
        try {
            page = render();
        } catch (const std::exception &error) {
            return unavailable(error, route);
        }
        const auto contentType = route == Route::api ? "application/json" : "text/html; charset=utf-8";
        // Has to be held before send(): the response only points at page->body, and the local
        // pointer ends with this method while the write goes on.
        heldPage_ = page;  // the answer is written from the page itself, not a copy
        serveTagged(request, contentType, page->body, page->etag, "no-cache", route);
    }

    void serveTagged(const http::request<http::string_body> &request, std::string_view contentType,
                     std::string_view body, std::string_view etag, const char *cacheControl, Route route)
    {
        // Copied into a member because the caller may pass a temporary, as serveTopPageExtras()
        // does. send() adds both headers from these members.
        etag_ = etag;
        cacheControl_ = cacheControl;
        // The 304 carries the ETag and the cache rule but neither a body nor a length.
        if (etagMatches(request[http::field::if_none_match], etag))
            return send(304, contentType, {}, route, false);
        send(200, contentType, body, route, false);
    }

    // <base>monat/YYYY-MM and the pictures under <base>static/.
    void serveTopPageExtras(const http::request<http::string_body> &request, std::string_view path,
                            const boost::urls::params_view &params)
    {
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return notAllowed("GET, HEAD", Route::page);
        if (path.starts_with(shared_->monthPrefix)) {
            const auto month = parseMonthKey(path.substr(shared_->monthPrefix.size()));
            if (!month)
                return respond(404, PlainText, answer("Diesen Monat gibt es nicht."), Route::page, false);
            return servePage(request, Route::page, [&] { return shared_->board.monthPage(*month); });
        }
        const PageAsset *asset = findPageAsset(path.substr(shared_->assetPrefix.size()));
        if (!asset)
            return respond(404, PlainText, answer("Nicht gefunden."), Route::other, false);
        // A link that names this very version may be kept for good.
        const auto version = params.find("v");
        const bool versioned = version != params.end() && (*version).value == asset->version;
        // A link without the current version gets one hour, since the same URL may later bring
        // other bytes; 31536000 seconds are 365 days. The quotes belong to the ETag's syntax.
        serveTagged(request, asset->contentType, asset->bytes, "\"" + std::string(asset->version) + "\"",
                    versioned ? "public, max-age=31536000, immutable" : "public, max-age=3600", Route::other);
    }

    // Forwarded requests from a trusted proxy count against the client it names.
    void identifyClient(const http::request<http::string_body> &request)
    {
        if (!peer_ || shared_->options.trustedProxies.empty())
            return;
        std::string forwarded;
        // The field may occur several times. The values are joined with commas in their order, so
        // "a, b" followed by "c" reads as one list "a, b,c".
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

    void unavailable(const std::exception &error, Route route)
    {
        // The cause goes to the log only; the client gets a general text.
        shared_->log.error(std::string("the top lists cannot be read: ") + error.what());
        respond(503, PlainText, answer("Die Bestenliste ist gerade nicht erreichbar."), route, false);
    }

    void notAllowed(const char *allow, Route route)
    {
        // Set first, because send() copies it into the Allow header of a 405.
        allow_ = allow;
        respond(405, PlainText, answer("Diese Methode ist hier nicht erlaubt."), route, false);
    }

    void post(http::request<http::string_body> &request)
    {
        // The cheap refusals come first, and the body is checked last. The rate limiter is asked
        // before the form is looked at, so malformed posts use up the client's allowance too.
        if (shared_->shuttingDown)
            return reject(RejectReason::shuttingDown, 503, "Der Dienst wird gerade beendet.", true);
        if (!shared_->rateLimiter.allow(rateKey_)) {
            // The seconds until one more post is allowed, rounded up: at 0.4 posts per second 1 /
            // 0.4 = 2.5 becomes 3.
            retryAfter_ = static_cast<unsigned>(std::ceil(1.0 / shared_->options.rateLimit));
            return reject(RejectReason::rateLimited, 429, "Zu viele Punktestände, bitte später noch einmal.", false);
        }
        // Without a length or chunked coding a request has no body, so there would be nothing to
        // check.
        if (!request.has_content_length() && !request.chunked())
            return reject(RejectReason::lengthRequired, 411, "Die Länge der Anfrage fehlt.", false);
        if (!isFormContentType(request[http::field::content_type]))
            return reject(RejectReason::mediaType, 415, "Erwartet werden Formulardaten.", false);
        auto checked = checkScorePost(request.body(), shared_->options.limits, shared_->options.secret);
        // The result holds either a rejection or the submission; past this block it is the
        // submission, which std::get relies on.
        if (const auto *rejection = std::get_if<PostRejection>(&checked)) {
            shared_->metrics.postRejected(rejectReason(*rejection));
            return respond(rejectionStatus(*rejection), PlainText, answer(rejectionText(*rejection)), Route::post,
                           false);
        }
        // The callback holds the session, so the connection stays open until the store reports.
        // Whichever thread that happens on, net::post brings the result back to the session's
        // strand before any field is touched.
        shared_->store.submit(std::move(std::get<Submission>(checked)), [self = shared_from_this()](SubmitResult result) {
            net::post(self->socket_.get_executor(),
                      [self, result = std::move(result)]() mutable { self->stored(std::move(result)); });
        });
    }

    void stored(SubmitResult result)
    {
        if (const auto *failure = std::get_if<StoreFailure>(&result)) {
            shared_->log.error("a score could not be stored: " + failure->reason);
            return reject(RejectReason::storeFailed, 503, "Der Punktestand konnte nicht gespeichert werden.", false);
        }
        const auto &placement = std::get<Placement>(result);
        // A score that was stored already is counted apart but answered with 200 as well, so a
        // client that repeats a post after a lost answer sees success.
        if (placement.duplicate) {
            shared_->metrics.postDuplicate();
        } else {
            shared_->metrics.postAccepted();
        }
        respond(200, PlainText, successLine(placement), Route::post, false);
    }

    // Counts the refusal and answers it, for Route::post only. rejectReason() and the codes given
    // directly end up in the same metric.
    void reject(RejectReason reason, unsigned status, std::string_view text, bool closeAfter)
    {
        shared_->metrics.postRejected(reason);
        respond(status, PlainText, answer(text), Route::post, closeAfter);
    }

    void respond(unsigned status, std::string_view contentType, std::string body, Route route, bool closeAfter)
    {
        // The text moves into the session first, since the response keeps only a view of it until
        // written().
        ownedBody_ = std::move(body);
        send(status, contentType, ownedBody_, route, closeAfter);
    }

    // `body` stays where it is until the answer is written: in ownedBody_, a
    // held page or the program's own pictures.
    void send(unsigned status, std::string_view contentType, std::string_view body, Route route, bool closeAfter)
    {
        route_ = route;
        // Closes if the caller asks for it, if the client does not want to go on, or if the
        // service is stopping.
        closeAfter_ = closeAfter || !keepAlive_ || shared_->shuttingDown;
        // A new response each time, so no header of the previous answer is left over.
        response_.emplace(static_cast<http::status>(status), version_);
        auto &response = *response_;
        response.set(http::field::server, "duplora-scores");
        response.set(http::field::content_type, contentType);
        if (status == 405)
            response.set(http::field::allow, allow_);
        if (status == 429)
            response.set(http::field::retry_after, std::to_string(retryAfter_));
        // 200 and 304 carry the same ETag and cache rule, so a client can refresh what it holds.
        // Answers without an ETag fall to the next branch, where a 200 outside Route::post must be
        // revalidated.
        if ((status == 200 || status == 304) && !etag_.empty()) {
            response.set(http::field::etag, etag_);
            response.set(http::field::cache_control, cacheControl_);
        } else if (status == 200 && route != Route::post) {
            response.set(http::field::cache_control, "no-cache");
        }
        // Set from the full body even for HEAD, which has to report the length that GET would
        // have.
        if (status != 304)
            response.content_length(body.size());
        if (!head_)
            response.body() = {body.data(), body.size()};
        response.keep_alive(!closeAfter_);
        // Writing gets the same time as reading, so a client that does not take its answer cannot
        // keep the session for ever.
        arm(shared_->options.readTimeout);
        http::async_write(socket_, response, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
            self->written(error);
        });
    }

    void written(boost::system::error_code error)
    {
        const auto duration = Clock::now() - requestRead_;
        shared_->metrics.requestServed(route_, duration);
        // For HEAD the response's body is empty, so the log shows 0 bytes although the length
        // header names more; a 304 has no length header at all.
        const std::size_t bytes = response_->has_content_length() ? response_->body().size() : 0;
        if (method_.empty() && target_.empty())
            shared_->log.rawRequest(client_, rawLine_, response_->result_int(), bytes, duration);
        else
            shared_->log.request(client_, method_, target_, version_, response_->result_int(), bytes, duration);
        // Only now may the body go: the response pointing at it is dropped first, then the owned
        // text or the held page. The per-request flags return to their defaults, so that a
        // following request that fails to parse is neither kept alive nor answered without a body.
        response_.reset();
        ownedBody_ = {};
        heldPage_.reset();
        parser_.reset();
        keepAlive_ = false;
        head_ = false;
        etag_.clear();
        if (error || timedOut_) {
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
        // In this state stop() and shed() leave the connection alone, and LingerTime ends it.
        state_ = State::closing;
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        // Set once for the whole drain and not renewed by drain(), so a client that keeps sending
        // cannot prolong it.
        arm(LingerTime);
        drain(0);
    }

    void drain(std::size_t drained)
    {
        // The bytes read are never committed, so each round writes over the last one and the
        // buffer does not grow.
        buffer_.clear();
        socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this(), drained](
                                                           boost::system::error_code error, std::size_t bytes) {
            if (error || self->timedOut_ || drained + bytes >= LingerBytes) {
                self->close();
                return;
            }
            self->drain(drained + bytes);
        });
    }

    std::shared_ptr<Shared> shared_;
    const std::string clientKey_;  // empty when the address counts no connections
    // Atomic because shedIdle() reads it from the acceptor's strand while the session changes it
    // on its own.
    std::atomic<std::int64_t> idleSince_{0};
    // Declared before deadline_, which takes its executor from it during construction.
    tcp::socket socket_;
    net::steady_timer deadline_;
    // The largest size it may reach: 8192 + 4096 + 4096 = 16384 bytes. The memory itself is
    // allocated as needed.
    beast::flat_buffer buffer_{HeaderLimit + BodyLimit + 4096};
    std::optional<http::request_parser<http::string_body>> parser_;
    // The body is a span over bytes owned elsewhere; see send().
    std::optional<http::response<http::span_body<const char>>> response_;
    std::string ownedBody_;
    std::shared_ptr<const RenderedPage> heldPage_;
    State state_ = State::idle;
    // Never goes back to false: the deadline has closed the socket, so the session can only end.
    bool timedOut_ = false;
    std::uint64_t deadlineGeneration_ = 0;
    // 0 marks a new connection, which requestWaiting() spares during a shutdown.
    std::uint64_t requestsRead_ = 0;
    bool keepAlive_ = false;
    bool head_ = false;
    bool closeAfter_ = false;
    unsigned version_ = 11;
    const char *allow_ = "";
    std::string etag_;
    const char *cacheControl_ = "";
    unsigned retryAfter_ = 1;
    Route route_ = Route::other;
    Clock::time_point requestRead_{};
    std::optional<net::ip::address> peer_;
    std::string client_;
    std::string rateKey_;
    std::string method_;
    std::string target_;
    std::string rawLine_;
};

// Takes one connection and calls itself again from the handler, so one accept is pending at a
// time. Each new socket is bound to a strand of its own, which the session then uses for all its
// work.
void HttpService::Shared::accept()
{
    acceptor.async_accept(net::make_strand(context), [self = shared_from_this()](boost::system::error_code error,
                                                                                 tcp::socket socket) {
        // The loop ends here on shutdown; not calling accept() again lets go of the handler's
        // reference to Shared.
        if (self->shuttingDown || !self->acceptor.is_open())
            return;
        if (error) {
            if (error == net::error::no_descriptors || error == net::error::no_buffer_space ||
                error == net::error::no_memory || error == boost::system::errc::too_many_files_open_in_system) {
                // Out of descriptors: make room by closing the longest idle
                // connections, and wait a moment instead of spinning on the
                // listening socket.
                self->log.warning("cannot accept a connection: " + error.message() +
                                  "; closing the longest idle connections");
                self->shedIdle();
                self->acceptRetry.expires_after(AcceptRetryDelay);
                self->acceptRetry.async_wait([self](boost::system::error_code waitError) {
                    if (!waitError)
                        self->accept();
                });
                return;
            }
            // Other errors concern the one connection, such as a client that gave up before it was
            // accepted, and the loop goes on at once.
            self->accept();
            return;
        }
        std::string clientKey;
        if (!self->admit(socket, clientKey)) {
            self->accept();  // the socket closes as it goes
            return;
        }
        auto session = std::make_shared<Session>(self, std::move(socket), std::move(clientKey));
        self->add(session);
        // The handler runs on the acceptor's strand, while start() has to run on the session's
        // own.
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
    // Without an address there is nothing to count against, and the peer has most likely gone
    // already.
    if (error)
        return false;
    const auto &proxies = options.trustedProxies;
    // clientKey stays empty here, which tells remove() that there is nothing to subtract.
    if (std::find(proxies.begin(), proxies.end(), peer.address()) != proxies.end())
        return true;
    clientKey = rateLimitKey(peer);
    std::lock_guard lock(sessionsMutex);
    // A new client starts at 0. With clientConnections at 2 the counts 0 and 1 pass, and the third
    // connection finds 2 and is refused. The reference is used only while the lock is held.
    unsigned &count = connectionsPerClient[clientKey];
    if (count >= options.clientConnections) {
        log.debug("a client holds " + std::to_string(count) + " connections already; one more closed: " +
                  peer.address().to_string());
        return false;
    }
    ++count;
    return true;
}

void HttpService::Shared::shedIdle()
{
    std::vector<std::pair<std::int64_t, std::shared_ptr<Session>>> idle;
    {
        std::lock_guard lock(sessionsMutex);
        for (const auto &[pointer, weak] : sessions) {
            if (auto session = weak.lock(); session && session->idleSince() != 0)
                idle.emplace_back(session->idleSince(), std::move(session));
        }
    }
    const auto shed = std::min(idle.size(), IdleShedBatch);
    // The smallest start time is the longest wait. Only the first entries need sorting: of 40 idle
    // connections 16 are closed, of 5 all 5.
    std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(shed), idle.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
    // Closing happens on each session's strand, where shed() looks again whether it is still idle.
    for (std::size_t i = 0; i < shed; ++i)
        net::post(idle[i].second->executor(), [session = idle[i].second] { session->shed(); });
}

void HttpService::Shared::add(const std::shared_ptr<Session> &session)
{
    // accept() calls this before it posts start(), so shutdown() finds the session even if it has
    // not begun.
    std::lock_guard lock(sessionsMutex);
    sessions.emplace(session.get(), session);
}

// Called by ~Session(). Gives back the connection that admit() counted and drops the client's
// entry at 0, so the map holds no clients without connections.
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
        // The exchange empties drained under the lock, so the callback goes out once.
        if (shuttingDown && sessions.empty() && drained)
            done = std::exchange(drained, nullptr);
    }
    if (done)
        net::post(context, std::move(done));
}

void HttpService::Shared::shutdown(std::function<void()> whenDrained)
{
    net::post(acceptor.get_executor(), [self = shared_from_this(), whenDrained = std::move(whenDrained)]() mutable {
        // Only the first call acts; exchange() returns the earlier value. The flag is set before
        // the sessions are collected, so a session that finishes meanwhile already sees it.
        if (self->shuttingDown.exchange(true))
            return;
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
        self->acceptRetry.cancel();
        // Lives outside the lock's scope: one of these may be the last reference, and ~Session()
        // locks sessionsMutex itself.
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard lock(self->sessionsMutex);
            for (const auto &[pointer, weak] : self->sessions) {
                if (auto session = weak.lock())
                    open.push_back(std::move(session));
            }
            // This test and the storing of the callback share one lock with remove(), so the last
            // session cannot slip away between them and leave the callback waiting. No session can
            // be added any more, because accepting runs on this same strand.
            if (self->sessions.empty()) {
                net::post(self->context, std::move(whenDrained));
                return;
            }
            self->drained = std::move(whenDrained);
        }
        for (auto &session : open)
            net::post(session->executor(), [session] { session->stop(); });
        // Sessions waiting for the store have no deadline of their own, so this one bounds them
        // all.
        self->drainDeadline.expires_after(self->options.drainTimeout);
        self->drainDeadline.async_wait([self](boost::system::error_code error) {
            if (error)
                return;
            self->log.warning("the drain deadline has passed: posts still waiting for the database get 503");
            self->store.refuseWaiting();
        });
    });
}

// Opens, binds and listens at once, and a failure, such as a port in use, throws from here.
// Clients may connect from now on but wait in the system's queue until start().
HttpService::HttpService(net::io_context &context, const tcp::endpoint &listen, Options options, ScoreLedger &store,
                         TopBoard &board, Metrics &metrics, const ServiceLog &log)
    : shared_(std::make_shared<Shared>(context, std::move(options), store, board, metrics, log))
{
    auto &acceptor = shared_->acceptor;
    acceptor.open(listen.protocol());
    // Lets a restarted service bind its port while old connections are still in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (listen.protocol() == tcp::v6())
        acceptor.set_option(net::ip::v6_only(true));
    acceptor.bind(listen);
    acceptor.listen(net::socket_base::max_listen_connections);
}

HttpService::~HttpService() = default;

// Gives the port the system chose if the service was told to listen on port 0.
tcp::endpoint HttpService::localEndpoint() const
{
    return shared_->acceptor.local_endpoint();
}

void HttpService::start()
{
    // Posted to the acceptor's strand, as accept() must not run beside shutdown().
    net::post(shared_->acceptor.get_executor(), [shared = shared_] { shared->accept(); });
}

// Returns at once. The callback later runs in the io_context, on no particular strand, so the
// context has to keep running until then.
void HttpService::shutdown(std::function<void()> drained)
{
    shared_->shutdown(std::move(drained));
}
