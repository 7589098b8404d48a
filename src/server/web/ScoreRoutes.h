#pragma once

#include "HttpExchange.h"
#include "HttpService.h"
#include "Metrics.h"
#include "NameBlocklist.h"
#include "RateLimiter.h"
#include "RouteTable.h"
#include "ScorePostCheck.h"
#include "ScoreLedger.h"
#include "ServiceLog.h"
#include "TopBoard.h"

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace duplora::scores {

// The score service's routes and their handlers:
//
//   POST <base>vivara.php         a score post (form body) -> 200 with the success line
//                                 and the address of the score's own page
//   GET  <base>, <base>highscore  the top-10 page (HTML)
//   GET  <base>top100             the best 100 of all time (HTML)
//   GET  <base>monat/YYYY-MM      a month's top-10 page
//   GET  <base>spiel/ID           a score's own page (404 for an id not shown)
//   GET  <base>api/top?limit=N    the top lists as JSON (N: 1..100, default 10; &month=YYYY-MM)
//   GET  <base>api/stats          games and names today, this week, this month (JSON)
//   GET  <base>static/NAME        the pages' pictures and style sheet (?v= names a version kept for good)
//   GET  /healthz                 200 when the database answers, else 503
//   GET  /metrics                 Prometheus text (404 when served apart)
//
// monitoring() answers /healthz and /metrics alone, for a listener of their own.
//
// GET routes take HEAD too. Handlers answer from a request value; a post's
// answer comes once the ledger has committed it.
class ScoreRoutes final : public HttpHandler {
public:
    struct Options {
        std::string basePath;  // starts and ends with "/"
        ScoreBounds limits;
        // The check secrets (Windows-1252 bytes each), which a SIGHUP may replace.
        std::shared_ptr<const CheckSecrets> secrets;
        double rateLimit = 0;  // posts per second and client address
        double rateBurst = 0;
        // The operator's blocklist of names; none: every name passes.
        const NameBlocklist *blocklist = nullptr;
        PageLinks links;  // the same as the board's
        // /metrics is served by monitoring() alone, on an address of its own.
        bool metricsApart = false;
        // The clock of api/stats, ms since 1970 UTC; none: the system's.
        std::function<std::int64_t()> now;
    };

    // /healthz asks the ledger, which never waits on the database.
    ScoreRoutes(Options options, ScoreLedger &ledger, TopBoard &board, Metrics &metrics, const ServiceLog &log);
    // Waits for the score pages being read.
    ~ScoreRoutes() override;

    void dispatch(const HttpRequest &request, const RequestContext &context, Respond respond) const override
    {
        table_.dispatch(request, context, std::move(respond));
    }

    // A body over the limit, found while reading it: counted like any refused post.
    HttpResponse bodyTooLarge() const override;
    // The handler of /healthz and /metrics alone, at the root.
    const HttpHandler &monitoring() const { return monitoring_; }
    // Posts still waiting for the database are refused (503) before they are stored.
    void drainDeadlinePassed() const override { ledger_.refuseWaiting(); }

private:
    void post(const RouteTable::Call &call, Respond &respond) const;
    HttpResponse stored(SubmitResult result, std::size_t secret, const std::string &pageAddress) const;
    void score(const RouteTable::Call &call, Respond &respond) const;
    HttpResponse scorePage(std::int64_t id, std::string_view ifNoneMatch) const;
    void api(const RouteTable::Call &call, Respond &respond) const;
    void month(const RouteTable::Call &call, Respond &respond) const;
    void asset(const RouteTable::Call &call, Respond &respond) const;
    void stats(const RouteTable::Call &call, Respond &respond) const;
    std::shared_ptr<const RenderedPage> statsJson(std::int64_t now) const;
    void answerHealth(Respond &respond) const;
    void answerMetrics(Respond &respond) const;

    class Monitoring final : public HttpHandler {
    public:
        explicit Monitoring(const ScoreRoutes &routes);
        void dispatch(const HttpRequest &request, const RequestContext &context, Respond respond) const override
        {
            table_.dispatch(request, context, std::move(respond));
        }
        HttpResponse bodyTooLarge() const override;
        void drainDeadlinePassed() const override {}

    private:
        RouteTable table_;
    };

    Options options_;
    ScoreLedger &ledger_;
    TopBoard &board_;
    Metrics &metrics_;
    const ServiceLog &log_;
    mutable RateLimiter rateLimiter_;
    mutable RepeatedLine storeFailures_;  // an outage refuses every post: a line a second
    // api/stats, read at most every few seconds and at once when the day turns.
    struct StatsRead {
        std::shared_ptr<const RenderedPage> json;
        std::int64_t dayStartMs = 0;
        std::chrono::steady_clock::time_point until{};
    };
    mutable std::mutex statsMutex_;
    mutable StatsRead stats_;
    RouteTable table_;
    Monitoring monitoring_{*this};
    // A score's page reads the database: on a thread of its own, never on
    // the connections'. Last: joined before anything it uses goes.
    mutable boost::asio::thread_pool pageReads_{1};
};

// The answer to a refused post, from the table of reasons.
HttpResponse refusal(RejectReason reason);

} // namespace duplora::scores
