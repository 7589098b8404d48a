/*
 * Answers HTTP requests for the score pages, the JSON data, the static files and the monitoring,
 * and takes in posted scores. The constructor fills a route table, and the handler it names gives
 * its answer to the responder. Pages and JSON from the board are made within the handler. Single
 * scores and statistics are read on the pageReads_ pool, and a post waits for the ledger's
 * callback; both return through the connection's executor. What outlives a request, such as the
 * kept statistics, is shared between threads and needs its lock.
 */
#include "ScoreRoutes.h"

#include "HeaderValue.h"
#include "Calendar.h"
#include "PageAssets.h"
#include "RenderedPage.h"
#include "ScoreChart.h"
#include "TopPage.h"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/json.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace duplora::scores {

namespace http = boost::beast::http;
using Match = RouteTable::Match;

namespace {

constexpr auto Reads = {http::verb::get, http::verb::head};

// A plain decimal above 0 of at most `digits` digits, as an address or a
// parameter spells a number: no sign, no leading 0.
std::optional<std::int64_t> positiveDecimal(std::string_view text, std::size_t digits)
{
    // The length check also prevents overflow: 18 digits fit in 64 bits, but 19 may not, so
    // callers must not ask for more than 18.
    if (text.empty() || text.size() > digits || text[0] == '0')
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::size_t> limitParameter(std::string_view text)
{
    // Three digits still let 999 through, so MaxLimit has the last word; 0 already fails as a
    // leading zero.
    const auto value = positiveDecimal(text, 3);
    if (!value || *value > static_cast<std::int64_t>(TopBoard::MaxLimit))
        return std::nullopt;
    return static_cast<std::size_t>(*value);
}

// A form, its bytes Windows-1252: no charset parameter, or that one. A form
// in another charset (a browser's UTF-8) would be read as something else.
bool isFormContentType(std::string_view value)
{
    auto semicolon = value.find(';');
    if (!equalsIgnoringCase(headerValue(value.substr(0, semicolon)), "application/x-www-form-urlencoded"))
        return false;
    // Each turn cuts off everything up to the last semicolon found and looks at the parameter
    // after it; without another semicolon, substr takes the rest and the loop ends.
    while (semicolon != std::string_view::npos) {
        value.remove_prefix(semicolon + 1);
        semicolon = value.find(';');
        const auto parameter = value.substr(0, semicolon);
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            // An empty piece, as after a trailing semicolon, is passed over; a word without an
            // equals sign refuses the type.
            if (!headerValue(parameter).empty())
                return false;
            continue;
        }
        if (!equalsIgnoringCase(headerValue(parameter.substr(0, equals)), "charset"))
            continue;
        auto charset = headerValue(parameter.substr(equals + 1));
        // The size check keeps a lone quote from counting as both the opening and the closing one,
        // which would make the length below wrap around.
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
            charset = charset.substr(1, charset.size() - 2);
        if (!equalsIgnoringCase(charset, "windows-1252"))
            return false;
    }
    return true;
}

// Bytes held elsewhere with their tag: 304 when the client holds them already.
HttpResponse tagged(std::string_view ifNoneMatch, std::string_view contentType, std::string_view bytes,
                    std::string etag, std::string_view cacheControl, Route route)
{
    HttpResponse response;
    response.contentType = contentType;
    response.route = route;
    response.cacheControl = cacheControl;
    // Both outcomes carry the tag and the cache rule; only a 200 gets the bytes. The tag is
    // compared before it is moved into the response below.
    response.status = etagMatches(ifNoneMatch, etag) ? 304 : 200;
    if (response.status == 200) {
        response.heldBytes = bytes;
        response.usesHeldBytes = true;
    }
    response.etag = std::move(etag);
    return response;
}

// A rendered page or JSON text, written from the page itself, not a copy.
HttpResponse renderedAnswer(std::string_view ifNoneMatch, Route route, std::shared_ptr<const RenderedPage> page)
{
    const auto contentType = route == Route::api ? "application/json" : "text/html; charset=utf-8";
    auto response = tagged(ifNoneMatch, contentType, page->body, page->etag, "no-cache", route);
    // The response shares ownership of the page, so the body it refers to lives until it is
    // written, even if the board has replaced the page by then. Moving the pointer leaves the body
    // where it is.
    response.holder = std::move(page);
    return response;
}

// The answer `work` gives, worked out on `reads` (never a connection's
// thread) and handed back on the connection's context, which keeps running
// until it is there.
template <typename Work>
void answerOn(boost::asio::thread_pool &reads, const RouteTable::Call &call, Respond &respond, Work work)
{
    auto executor = boost::asio::prefer(call.context.executor, boost::asio::execution::outstanding_work.tracked);
    // The job may run after the handler has returned, so `work` must own what it needs and not
    // refer to `call`; that is why the callers copy the If-None-Match header into a string. The
    // responder is moved out of the handler's reference and must not be used there again.
    boost::asio::post(reads, [executor, respond = std::move(respond), work = std::move(work)]() mutable {
        HttpResponse answer = work();
        boost::asio::post(executor, [respond = std::move(respond), answer = std::move(answer)]() mutable {
            respond(std::move(answer));
        });
    });
}

// A page or JSON text from the board; 503 while the top lists cannot be read.
template <typename Render>
HttpResponse page(const HttpRequest &request, Route route, const ServiceLog &log, Render render)
{
    std::shared_ptr<const RenderedPage> page;
    try {
        // Runs before this function returns, so the callers' lambdas may capture their locals by
        // reference.
        page = render();
    } catch (const std::exception &error) {
        // The cause goes to the log only; the client gets a general sentence.
        log.error(std::string("the top lists cannot be read: ") + error.what());
        return plainAnswer(503, "Die Bestenliste ist gerade nicht erreichbar.", route);
    }
    return renderedAnswer(request[http::field::if_none_match], route, std::move(page));
}

// The address the poster reached this service by, from its Host header: a
// host name or address and a port, nothing else (the answer repeats it).
std::optional<std::string> hostOf(std::string_view host)
{
    if (host.empty() || host.size() > 64)
        return std::nullopt;
    for (const char c : host) {
        // Colons and brackets allow a port and an IPv6 literal; a slash, a space or a quote
        // refuses the whole value.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!allowed)
            return std::nullopt;
    }
    return std::string(host);
}

} // namespace

HttpResponse refusal(RejectReason reason)
{
    // Status, text and whether the connection closes come from one row, so a reason is answered
    // alike wherever it arises.
    const auto &row = postRejection(reason);
    return plainAnswer(row.status, row.text, Route::post, row.closes);
}

// The rate limiter is built from options_, not from the parameter, which has been moved from.
// Members are initialized in the order of their declaration, so options_ must stay declared before
// rateLimiter_. The handlers capture `this`, so the object must stay at its address.
ScoreRoutes::ScoreRoutes(Options options, ScoreLedger &ledger, TopBoard &board, Metrics &metrics,
                         const ServiceLog &log)
    : options_(std::move(options)),
      ledger_(ledger),
      board_(board),
      metrics_(metrics),
      log_(log),
      rateLimiter_(options_.rateLimit, options_.rateBurst)
{
    // The paths below are appended without a separator, so the base path must end in a slash.
    const std::string &base = options_.basePath;
    table_.add({http::verb::post}, base + std::string(duplora::ScorePostScript), Match::whole, Route::post,
               [this](const auto &call, Respond &respond) { post(call, respond); });
    const auto topPage = [this](const RouteTable::Call &call, Respond &respond) {
        respond(page(call.request, Route::page, log_, [&] { return board_.page(); }));
    };
    table_.add(Reads, base, Match::whole, Route::page, topPage);
    table_.add(Reads, base + "highscore", Match::whole, Route::page, topPage);
    table_.add(Reads, base + "top100", Match::whole, Route::page, [this](const auto &call, Respond &respond) {
        respond(page(call.request, Route::page, log_, [&] { return board_.longList(); }));
    });
    // A prefix route leaves the part after the prefix in call.rest, which month(), score() and
    // asset() each check themselves.
    table_.add(Reads, base + "monat/", Match::prefix, Route::page,
               [this](const auto &call, Respond &respond) { month(call, respond); });
    table_.add(Reads, base + "spiel/", Match::prefix, Route::page,
               [this](const auto &call, Respond &respond) { score(call, respond); });
    table_.add(Reads, base + "static/", Match::prefix, Route::page,
               [this](const auto &call, Respond &respond) { asset(call, respond); });
    table_.add(Reads, base + "api/top", Match::whole, Route::api,
               [this](const auto &call, Respond &respond) { api(call, respond); });
    table_.add(Reads, base + "api/stats", Match::whole, Route::api,
               [this](const auto &call, Respond &respond) { stats(call, respond); });
    // The two monitoring paths do not take the base path. With metricsApart set, /metrics is left
    // out here and is to be had from Monitoring.
    table_.add(Reads, "/healthz", Match::whole, Route::other,
               [this](const auto &, Respond &respond) { answerHealth(respond); });
    if (!options_.metricsApart)
        table_.add(Reads, "/metrics", Match::whole, Route::other,
                   [this](const auto &, Respond &respond) { answerMetrics(respond); });
}

// The handlers keep a reference to `routes`, which must outlive this object.
ScoreRoutes::Monitoring::Monitoring(const ScoreRoutes &routes)
{
    table_.add(Reads, "/healthz", Match::whole, Route::other,
               [&routes](const auto &, Respond &respond) { routes.answerHealth(respond); });
    table_.add(Reads, "/metrics", Match::whole, Route::other,
               [&routes](const auto &, Respond &respond) { routes.answerMetrics(respond); });
}

// No route of the monitoring takes a body.
HttpResponse ScoreRoutes::Monitoring::bodyTooLarge() const
{
    return plainAnswer(413, "Zu groß.", Route::other, true);
}

void ScoreRoutes::answerHealth(Respond &respond) const
{
    // Asked once, so that status and text cannot disagree.
    const bool healthy = ledger_.healthy();
    HttpResponse answer;
    answer.status = healthy ? 200 : 503;
    answer.contentType = "text/plain; charset=utf-8";
    answer.text = healthy ? "ok\n" : "database unavailable\n";
    respond(std::move(answer));
}

void ScoreRoutes::answerMetrics(Respond &respond) const
{
    HttpResponse answer;
    answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
    // The figures come from separate calls, so a score stored in between may show in one and not
    // in another.
    Metrics::Gauges now{ledger_.count(), rateLimiter_.trackedClients(), options_.secrets->current()->size()};
    auto table = ledger_.gauges();
    now.hiddenScores = table.hiddenScores;
    now.databaseBytes = table.databaseBytes;
    now.walBytes = table.walBytes;
    now.freeBytes = table.freeBytes;
    now.connections = std::move(table.connections);
    answer.text = metrics_.text(now);
    respond(std::move(answer));
}

ScoreRoutes::~ScoreRoutes()
{
    // Waits for the reads already posted to the pool, since they use the members through `this`,
    // and the members are destroyed right after this body.
    pageReads_.join();
}

HttpResponse ScoreRoutes::bodyTooLarge() const
{
    // post() has no check of the size, so this rejection is counted here.
    metrics_.postRejected(static_cast<std::size_t>(RejectReason::tooLarge));
    return refusal(RejectReason::tooLarge);
}

void ScoreRoutes::post(const RouteTable::Call &call, Respond &respond) const
{
    // Counts the rejection and answers it; each check below returns with it, so a post is counted
    // under its first failing reason only. It captures by reference and must not be kept beyond
    // this call.
    const auto refuse = [&](RejectReason reason) {
        metrics_.postRejected(static_cast<std::size_t>(reason));
        auto answer = refusal(reason);
        // The wait until one more post is allowed, rounded up to whole seconds: a rate of 0.25
        // gives 4, and a rate of 3 gives 1 instead of 0.
        if (reason == RejectReason::rateLimited)
            answer.retryAfter = static_cast<unsigned>(std::ceil(1.0 / options_.rateLimit));
        respond(std::move(answer));
    };
    if (call.context.stopping)
        return refuse(RejectReason::shuttingDown);
    // Comes before the checks of headers and body, so malformed posts use up the client's
    // allowance too, and the body is not parsed for a client over its limit.
    if (!rateLimiter_.allow(std::string(call.context.rateKey)))
        return refuse(RejectReason::rateLimited);
    if (!call.request.has_content_length() && !call.request.chunked())
        return refuse(RejectReason::lengthRequired);
    if (!isFormContentType(call.request[http::field::content_type]))
        return refuse(RejectReason::mediaType);
    // Taken once, so the whole check works with one set of secrets. options_.secrets must be set,
    // whereas the block list may be left out.
    const auto secrets = options_.secrets->current();
    auto checked = checkScorePost(call.request.body(), options_.limits, *secrets);
    if (const auto *reason = std::get_if<RejectReason>(&checked))
        return refuse(*reason);
    if (options_.blocklist && options_.blocklist->blocks(std::get<Submission>(checked).name))
        return refuse(RejectReason::blockedName);
    // The score's page, under the pages' address; without one, at the
    // address the game posted to; none without a usable Host.
    std::string pageAddress;
    // A configured address wins over the Host header. If neither can be used, the string stays
    // empty and stored() passes on no page address.
    if (!options_.links.pageAddress.empty())
        pageAddress = options_.links.pageAddress + "spiel/";
    else if (const auto host = hostOf(call.request[http::field::host]))
        pageAddress = "http://" + *host + options_.basePath + "spiel/";
    // The ledger answers on its own thread; the answer is made where the connection runs.
    const std::size_t secret = std::get<Submission>(checked).secret;
    // This and the copy of `secret` above must come before submit(), which moves the submission
    // away. The address is the same key the rate limiter counts by.
    std::get<Submission>(checked).address = std::string(call.context.rateKey);
    ledger_.submit(std::move(std::get<Submission>(checked)),
                  [this, secret, executor = call.context.executor, respond = std::move(respond),
                   pageAddress = std::move(pageAddress)](SubmitResult result) mutable {
                      // Only the hop to the executor happens on the ledger's thread; counting,
                      // logging and responding wait until the connection's side runs this.
                      boost::asio::post(executor, [this, secret, respond = std::move(respond), result = std::move(result),
                                                   pageAddress = std::move(pageAddress)]() mutable {
                          respond(stored(std::move(result), secret, pageAddress));
                      });
                  });
}

HttpResponse ScoreRoutes::stored(SubmitResult result, std::size_t secret, const std::string &pageAddress) const
{
    if (const auto *failure = std::get_if<StoreFailure>(&result)) {
        // take() may give no line, and then nothing is logged; the metric below still counts every
        // failure.
        if (const auto line = storeFailures_.take("a score could not be stored: " + failure->reason))
            log_.error(*line);
        metrics_.postRejected(static_cast<std::size_t>(RejectReason::storeFailed));
        return refusal(RejectReason::storeFailed);
    }
    const auto &placement = std::get<Placement>(result);
    // A duplicate is counted apart and without its secret, but it gets a success line like a new
    // score, with the id the placement names.
    if (placement.duplicate) {
        metrics_.postDuplicate();
    } else {
        metrics_.postAccepted(secret);
    }
    HttpResponse answer;
    answer.contentType = PlainText;
    // The address ends in "spiel/", so id 42 makes "spiel/42", which score() reads back.
    answer.text = successLine(
        placement, pageAddress.empty() ? std::string() : pageAddress + std::to_string(placement.score.id));
    answer.route = Route::post;
    return answer;
}

void ScoreRoutes::api(const RouteTable::Call &call, Respond &respond) const
{
    std::optional<std::size_t> limit = 10;
    // A limit that is given but unusable becomes empty and leads to the 400 below; the default of
    // 10 holds only when the parameter is absent. As this is checked first, a bad limit together
    // with a bad month answers 400, not 404.
    if (const auto it = call.params.find("limit"); it != call.params.end())
        limit = limitParameter((*it).value);
    if (!limit)
        return respond(plainAnswer(400, "limit muss eine Zahl von 1 bis 100 sein.", Route::api));
    if (const auto it = call.params.find("month"); it != call.params.end()) {
        const auto month = parseMonthKey((*it).value);
        if (!month)
            return respond(plainAnswer(404, "Diesen Monat gibt es nicht.", Route::api));
        return respond(page(call.request, Route::api, log_, [&] { return board_.monthJson(*month, *limit); }));
    }
    respond(page(call.request, Route::api, log_, [&] { return board_.json(*limit); }));
}

void ScoreRoutes::month(const RouteTable::Call &call, Respond &respond) const
{
    // Takes the same spelling of a month as the `month` parameter of api(), through the same
    // parser.
    const auto month = parseMonthKey(call.rest);
    if (!month)
        return respond(plainAnswer(404, "Diesen Monat gibt es nicht.", Route::page));
    respond(page(call.request, Route::page, log_, [&] { return board_.monthPage(*month); }));
}

void ScoreRoutes::score(const RouteTable::Call &call, Respond &respond) const
{
    // With no sign and no leading zero allowed, a score has one spelling of its address: "7" is
    // looked up, "07" answers 404.
    const auto id = positiveDecimal(call.rest, 18);  // the score's id
    if (!id)
        return respond(plainAnswer(404, "Dieses Spiel gibt es nicht.", Route::page));
    answerOn(pageReads_, call, respond,
             [this, id = *id, ifNoneMatch = std::string(call.request[http::field::if_none_match])] {
                 return scorePage(id, ifNoneMatch);
             });
}

// On the page reads' thread. The one check of whether a score is shown is
// the ledger's: an id it does not give back answers 404.
HttpResponse ScoreRoutes::scorePage(std::int64_t id, std::string_view ifNoneMatch) const
{
    constexpr std::size_t Neighbours = 5;
    std::vector<StoredScore> around;
    try {
        around = ledger_.around(id, Neighbours);
    } catch (const std::exception &error) {
        log_.error(std::string("a score's page cannot be read: ") + error.what());
        return plainAnswer(503, "Die Bestenliste ist gerade nicht erreichbar.", Route::page);
    }
    // Not just a check: the position found here also picks this score's standing further down.
    const auto self = std::find_if(around.begin(), around.end(), [&](const StoredScore &s) { return s.id == id; });
    if (self == around.end())
        return plainAnswer(404, "Dieses Spiel gibt es nicht.", Route::page);

    ScorePageContent content;
    content.score = *self;
    // One key for each neighbour, in the order of `around`; the lookup by index below relies on
    // the standings coming back in that order.
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    for (const StoredScore &score : around)
        keys.emplace_back(score.attempts, score.seconds);
    const auto standings = ledger_.standings(keys);
    // The place is one more than the number of better scores, so 4 better ones make place 5 and
    // equal results share a place.
    for (const auto &standing : standings)
        content.places.push_back(standing.better + 1);
    // Must be read before `around` is moved into the content, because `self` points into it. With
    // 60 better, 40 worse and a ledger count of still 100, the total below becomes 101.
    const auto &mine = standings[static_cast<std::size_t>(self - around.begin())];
    // A score stored since the rank index last heard of others still counts itself.
    content.total = std::max<std::uint64_t>(ledger_.count(), mine.better + mine.worse + 1);
    content.worse = mine.worse;
    content.around = std::move(around);
    // The division drops the odd seconds: 119 seconds are 1 whole minute, the unit the bands of
    // playing time use.
    content.chartHtml = board_.chartHtml({content.score.attempts, content.score.seconds / 60});
    content.links = options_.links;
    // Rendered anew for each request, so a matching tag saves sending the page, not building it.
    return renderedAnswer(ifNoneMatch, Route::page, renderedPage(renderScorePage(content)));
}

// The counts are read on the page reads' thread, never a connection's, and
// kept for a few seconds: a dashboard that asks every second costs one read
// every few.
void ScoreRoutes::stats(const RouteTable::Call &call, Respond &respond) const
{
    answerOn(pageReads_, call, respond, [this, ifNoneMatch = std::string(call.request[http::field::if_none_match])] {
        // A clock given in the options replaces the system's; both must count milliseconds since
        // the epoch.
        const std::int64_t now = options_.now ? options_.now()
                                              : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count();
        try {
            return renderedAnswer(ifNoneMatch, Route::api, statsJson(now));
        } catch (const std::exception &error) {
            log_.error(std::string("the statistics cannot be read: ") + error.what());
            return plainAnswer(503, "Die Statistik ist gerade nicht erreichbar.", Route::api);
        }
    });
}

// On the page reads' thread.
std::shared_ptr<const RenderedPage> ScoreRoutes::statsJson(std::int64_t now) const
{
    constexpr auto Kept = std::chrono::seconds(5);
    const LocalDate today = localDateOf(now);
    const std::int64_t dayStart = today.startMs();
    // The age is measured on the steady clock, so setting the system's time neither stretches nor
    // cuts it.
    const auto steadyNow = std::chrono::steady_clock::now();
    {
        // Held only for the look at the kept text, not during the ledger's read. Two threads that
        // both find it expired therefore both read, and the later one's result stays.
        std::lock_guard lock(statsMutex_);
        // The start of the day is compared as well, so figures kept at 23:59:58 are not shown as
        // today's at 00:00:01, although they are under five seconds old.
        if (stats_.json && stats_.dayStartMs == dayStart && steadyNow < stats_.until)
            return stats_.json;
    }
    const LocalDate week = weekStartOf(now);
    const MonthKey month = monthKeyOf(now);
    const LocalDate monthStart{month.year, month.month, 1};
    // The order must match `names` below, since counts and names are paired by index.
    const std::vector<LocalDate> starts{today, week, monthStart};
    std::vector<std::int64_t> fromMs;
    for (const auto &start : starts)
        fromMs.push_back(start.startMs());
    const auto counts = ledger_.playersSince(fromMs);
    boost::json::object body;
    body["zone"] = zoneName(now);
    const char *names[] = {"today", "week", "month"};
    // Stops at the shorter list, so a missing count leaves its period out.
    for (std::size_t i = 0; i < starts.size() && i < counts.size(); ++i)
        body[names[i]] = {{"from", starts[i].iso()}, {"games", counts[i].games}, {"names", counts[i].names}};
    auto json = renderedPage(boost::json::serialize(body));
    std::lock_guard lock(statsMutex_);
    // The time runs from before the read, so a slow read shortens how long its result is kept. A
    // caller still holding the old text keeps it through its own shared pointer.
    stats_ = {json, dayStart, steadyNow + Kept};
    return json;
}

void ScoreRoutes::asset(const RouteTable::Call &call, Respond &respond) const
{
    const PageAsset *asset = findPageAsset(call.rest);
    if (!asset)
        return respond(plainAnswer(404, "Nicht gefunden.", Route::other));
    // A link that names this very version may be kept for good.
    const auto version = call.params.find("v");
    // A link with an outdated version still gets the current bytes, but may keep them for an hour
    // (3600 seconds) instead of 365 days.
    const bool versioned = version != call.params.end() && (*version).value == asset->version;
    // Appends: GCC 12 at -O3 misreads `"\"" + std::string` as an overlapping copy (-Wrestrict).
    std::string etag = "\"";
    etag += asset->version;
    etag += '"';
    // No holder is set here, unlike in renderedAnswer(), so the asset's bytes must stay in memory
    // until the response is written.
    respond(tagged(call.request[http::field::if_none_match], asset->contentType, asset->bytes, std::move(etag),
                   versioned ? "public, max-age=31536000, immutable" : "public, max-age=3600", Route::other));
}

} // namespace duplora::scores
