// The service's wiring: the layers put together, the signals, the threads.
//
// The threads of a running service. Each background thread is a std::jthread
// owned by the part it serves, stopped through its stop_token and joined when
// that part closes or goes:
//   - the I/O threads: `threads` of them (this one included) run the Asio
//     context, which holds the listener, the connections and the signals;
//     they end when the drain after SIGTERM or SIGINT is over (context.stop()).
//   - the commit queue's writer (scores/CommitQueue): takes the waiting posts
//     into one transaction at a time; stopped by the ledger's close(), after
//     it has committed what was queued.
//   - the health watch (scores/HealthWatch): asks the table in the background
//     so that /healthz never waits on the database; stopped with the ledger.
//   - the top lists' reader (web/TopBoard): reads the lists anew when they are
//     stale; stopped with the board.
//   - on PostgreSQL, the listener (storage/postgres/PostgresScoreTable): hears
//     the scores other instances stored; its stop wakes its wait at once.
#include "RunService.h"

#include "HttpService.h"
#include "Metrics.h"
#include "OpenScoreLedger.h"
#include "Postgres.h"
#include "ScoreLedger.h"
#include "ScoreRoutes.h"
#include "ServiceLog.h"
#include "ServiceSettings.h"
#include "TopBoard.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <variant>
#include <vector>

namespace duplora::scores {

namespace {

namespace net = boost::asio;

constexpr int BadSetting = 2;

// Thousands of idle keep-alive connections need as many descriptors: take the
// hard limit the system allows.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
}

// The settings, or the exit code when the program ends here (a bad setting,
// --help, --version).
std::variant<ServiceSettings, int> readSettings(int argc, char **argv, std::string_view version)
{
    ServiceSettingsResult read;
    try {
        read = readServiceSettings(std::vector<std::string>(argv + 1, argv + argc),
                                   [](const char *name) -> std::optional<std::string> {
                                       if (const char *value = std::getenv(name))
                                           return std::string(value);
                                       return std::nullopt;
                                   });
    } catch (const SettingError &error) {
        std::cerr << "duplora-scores: " << error.what() << '\n';
        return BadSetting;
    }
    if (read.request == SettingsRequest::help) {
        std::cout << serviceUsage();
        return 0;
    }
    if (read.request == SettingsRequest::version) {
        std::cout << "duplora-scores " << version << '\n';
        return 0;
    }
    return std::move(read.settings);
}

// libpq's notices and warnings go to the log at their level.
void logDatabaseNotices(const ServiceLog &log)
{
    setPgNoticeSink([&log](PgNoticeLevel level, const std::string &message) {
        const std::string line = "database: " + message;
        switch (level) {
        case PgNoticeLevel::error:
            return log.error(line);
        case PgNoticeLevel::warning:
            return log.warning(line);
        case PgNoticeLevel::info:
            return log.info(line);
        case PgNoticeLevel::debug:
            return log.debug(line);
        }
    });
}

// The ledger over the database and the top lists read from it (now, not at
// the first visitor); nothing when either cannot be had, the reason on stderr.
bool openScores(const ServiceSettings &settings, Metrics &metrics, std::unique_ptr<ScoreLedger> &ledger,
                std::optional<TopBoard> &board)
{
    StoreOptions options;
    options.duplicateWindow = settings.duplicateWindow;
    options.now = nowMs;
    options.onCommit = [&metrics](std::chrono::nanoseconds duration, std::size_t posts) {
        metrics.committed(duration, posts);
    };
    try {
        ledger = openScoreLedger(settings.database, options);
    } catch (const std::exception &error) {
        std::cerr << "duplora-scores: --database: " << error.what() << '\n';
        return false;
    }
    try {
        board.emplace(*ledger, nowMs, PageLinks{settings.pageAddress, settings.gameSite});
    } catch (const std::exception &error) {
        std::cerr << "duplora-scores: --database: cannot read the scores: " << error.what() << '\n';
        return false;
    }
    return true;
}

ScoreRoutes::Options routeOptions(const ServiceSettings &settings)
{
    ScoreRoutes::Options options;
    options.basePath = settings.basePath;
    options.limits.minSeconds = settings.minSeconds;
    options.limits.maxSeconds = settings.maxSeconds;
    options.limits.maxAttempts = settings.maxAttempts;
    options.secret = settings.secret;
    options.rateLimit = settings.rateLimit;
    options.rateBurst = settings.rateBurst;
    options.links = {settings.pageAddress, settings.gameSite};
    return options;
}

HttpService::Options httpOptions(const ServiceSettings &settings)
{
    HttpService::Options options;
    options.readTimeout = settings.readTimeout;
    options.idleTimeout = settings.idleTimeout;
    options.drainTimeout = settings.drainTimeout;
    options.clientConnections = settings.clientConnections;
    for (const auto &proxy : settings.trustedProxies)
        options.trustedProxies.push_back(net::ip::make_address(proxy));
    return options;
}

// The service listening at its address; nothing when it cannot listen there,
// the reason on stderr.
std::unique_ptr<HttpService> listenAt(net::io_context &context, const ServiceSettings &settings,
                                    const HttpHandler &handler, Metrics &metrics, const ServiceLog &log)
{
    auto options = httpOptions(settings);
    try {
        const net::ip::tcp::endpoint at(net::ip::make_address(settings.listenAddress), settings.listenPort);
        return std::make_unique<HttpService>(context, at, std::move(options), handler, metrics, log);
    } catch (const boost::system::system_error &error) {
        std::cerr << "duplora-scores: --listen: cannot listen there: " << error.code().message() << '\n';
        return nullptr;
    }
}

// SIGTERM and SIGINT start the stop; SIGHUP, a daemon's request to reopen its
// log, is logged: the log is stderr, which the process does not open itself.
class Signals {
public:
    Signals(net::io_context &context, HttpService &service, const ServiceLog &log)
        : stops_(context, SIGINT, SIGTERM), hangups_(context, SIGHUP), log_(log)
    {
        stops_.async_wait([&context, &service, &log](boost::system::error_code error, int) {
            if (error)
                return;
            log.info("stopping: answering what is in flight");
            service.shutdown([&context] { context.stop(); });
        });
        awaitHangup();
    }

    // The stop is under way: another SIGTERM or SIGINT (an impatient operator,
    // a supervisor) must not turn its exit code 0 into a death by signal once
    // the signal sets are gone.
    void ignoreFromNowOn()
    {
        boost::system::error_code ignored;
        stops_.clear(ignored);
        hangups_.clear(ignored);
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
    }

private:
    void awaitHangup()
    {
        hangups_.async_wait([this](boost::system::error_code error, int) {
            if (error)
                return;
            log_.info("SIGHUP: the log is stderr, nothing to reopen");
            awaitHangup();
        });
    }

    net::signal_set stops_;
    net::signal_set hangups_;
    const ServiceLog &log_;
};

std::string shownAddress(const net::ip::tcp::endpoint &endpoint)
{
    const auto address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// Runs the context on `threads` threads, this one included, until it stops.
void runOn(net::io_context &context, unsigned threads)
{
    std::vector<std::jthread> others;
    for (unsigned i = 1; i < threads; ++i)
        others.emplace_back([&context] { context.run(); });
    context.run();
}

} // namespace

int runService(int argc, char **argv, std::string_view version)
{
    auto read = readSettings(argc, argv, version);
    if (const int *exitCode = std::get_if<int>(&read))
        return *exitCode;
    const ServiceSettings &settings = std::get<ServiceSettings>(read);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);  // until Signals takes it over
    raiseOpenFileLimit();

    Metrics metrics(PostRejectionLabels);
    const ServiceLog log(settings.logLevel);
    logDatabaseNotices(log);
    std::unique_ptr<ScoreLedger> ledger;
    std::optional<TopBoard> board;
    if (!openScores(settings, metrics, ledger, board))
        return BadSetting;
    net::io_context context(static_cast<int>(settings.threads));
    const ScoreRoutes routes(routeOptions(settings), *ledger, *board, metrics, log);
    const auto service = listenAt(context, settings, routes, metrics, log);
    if (!service)
        return BadSetting;
    Signals signals(context, *service, log);

    // Scripts that ask for port 0 read the port from this line; the signals
    // are handled by then. The address goes out once (stdout); the log names
    // the database.
    std::cout << "listening on " << shownAddress(service->localEndpoint()) << std::endl;
    log.info("scores in " +
             (isPostgresDatabase(settings.database) ? pgRedacted(settings.database) : settings.database));
    // Every committed score enters the lists: this instance's and, on a shared
    // database, the other instances'. (Only now: ledger->close() below stops
    // this before the board goes.)
    ledger->subscribe({[&board](const StoredScore &score) { board->noteAccepted(score); },
                       [&board] { board->invalidate(); }});
    service->start();
    runOn(context, settings.threads);
    signals.ignoreFromNowOn();

    ledger->close();
    log.info("stopped; " + std::to_string(ledger->count()) + " scores stored");
    return 0;
}

} // namespace duplora::scores
