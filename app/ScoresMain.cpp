// duplora-scores: the score service. Reads its settings, opens the store, serves
// until SIGTERM or SIGINT, then finishes what is in flight and exits 0. A bad
// setting (or a database or address it cannot use) ends it at once with one
// line on stderr and exit code 2.

#include "HttpService.h"
#include "OpenScoreLedger.h"
#include "Metrics.h"
#include "Postgres.h"
#include "ScoreLedger.h"
#include "ServiceLog.h"
#include "ServiceSettings.h"
#include "ScoreRoutes.h"
#include "TopBoard.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <sys/resource.h>
#include <thread>

namespace duplora::scores {

namespace {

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

int runService(int argc, char **argv)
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
        std::cout << "duplora-scores " DUPLORA_VERSION "\n";
        return 0;
    }
    const ServiceSettings &settings = read.settings;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);  // until the handler below takes it over
    raiseOpenFileLimit();

    Metrics metrics(PostRejectionLabels);
    const ServiceLog log(settings.logLevel);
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
    StoreOptions storeOptions;
    storeOptions.duplicateWindow = settings.duplicateWindow;
    storeOptions.now = nowMs;
    storeOptions.onCommit = [&metrics](std::chrono::nanoseconds duration, std::size_t posts) {
        metrics.committed(duration, posts);
    };
    std::unique_ptr<ScoreLedger> store;
    try {
        store = openScoreLedger(settings.database, storeOptions);
    } catch (const std::exception &error) {
        std::cerr << "duplora-scores: --database: " << error.what() << '\n';
        return BadSetting;
    }
    std::optional<TopBoard> board;
    try {
        board.emplace(*store, nowMs);  // reads the top lists now, not at the first visitor
    } catch (const std::exception &error) {
        std::cerr << "duplora-scores: --database: cannot read the scores: " << error.what() << '\n';
        return BadSetting;
    }

    boost::asio::io_context context(static_cast<int>(settings.threads));
    ScoreRoutes::Options routeOptions;
    routeOptions.basePath = settings.basePath;
    routeOptions.limits.minSeconds = settings.minSeconds;
    routeOptions.limits.maxSeconds = settings.maxSeconds;
    routeOptions.limits.maxAttempts = settings.maxAttempts;
    routeOptions.secret = settings.secret;
    routeOptions.rateLimit = settings.rateLimit;
    routeOptions.rateBurst = settings.rateBurst;
    // Asked in the background by the ledger: a check never waits on the database.
    routeOptions.healthy = [&store] { return store->healthy(); };
    const ScoreRoutes routes(routeOptions, *store, *board, metrics, log);
    HttpService::Options options;
    options.readTimeout = settings.readTimeout;
    options.idleTimeout = settings.idleTimeout;
    options.drainTimeout = settings.drainTimeout;
    options.clientConnections = settings.clientConnections;
    for (const auto &proxy : settings.trustedProxies)
        options.trustedProxies.push_back(boost::asio::ip::make_address(proxy));
    std::unique_ptr<HttpService> service;
    try {
        const boost::asio::ip::tcp::endpoint listen(boost::asio::ip::make_address(settings.listenAddress),
                                                    settings.listenPort);
        service = std::make_unique<HttpService>(context, listen, options, routes, metrics, log);
    } catch (const boost::system::system_error &error) {
        std::cerr << "duplora-scores: --listen: cannot listen there: " << error.code().message() << '\n';
        return BadSetting;
    }

    const auto endpoint = service->localEndpoint();
    const std::string address = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                            : endpoint.address().to_string();
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code error, int) {
        if (error)
            return;
        log.info("stopping: answering what is in flight");
        service->shutdown([&] { context.stop(); });
    });
    // A daemon's SIGHUP asks it to reopen its log. The log is stderr, which
    // the process does not open itself: there is nothing to reopen.
    boost::asio::signal_set hangups(context, SIGHUP);
    std::function<void()> awaitHangup = [&] {
        hangups.async_wait([&](boost::system::error_code error, int) {
            if (error)
                return;
            log.info("SIGHUP: the log is stderr, nothing to reopen");
            awaitHangup();
        });
    };
    awaitHangup();

    // Scripts that ask for port 0 read the port from this line; the signals
    // are handled by then. The address goes out once (stdout); the log names
    // the database.
    std::cout << "listening on " << address << ":" << endpoint.port() << std::endl;
    log.info("scores in " +
             (isPostgresDatabase(settings.database) ? pgRedacted(settings.database) : settings.database));
    // Every committed score enters the lists: this instance's and, on a shared
    // database, the other instances'. (Only now: store->close() below stops
    // this before the board goes.)
    store->subscribe({[&board](const StoredScore &score) { board->noteAccepted(score); },
                      [&board] { board->invalidate(); }});
    service->start();

    std::vector<std::thread> threads;
    for (unsigned i = 1; i < settings.threads; ++i)
        threads.emplace_back([&] { context.run(); });
    context.run();
    for (auto &thread : threads)
        thread.join();
    // The stop is under way: another SIGTERM or SIGINT (an impatient operator,
    // a supervisor) must not turn its exit code 0 into a death by signal once
    // the signal sets are gone.
    boost::system::error_code ignored;
    signals.clear(ignored);
    hangups.clear(ignored);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);

    store->close();
    log.info("stopped; " + std::to_string(store->count()) + " scores stored");
    return 0;
}

} // namespace

} // namespace duplora::scores

int main(int argc, char **argv)
{
    return duplora::scores::runService(argc, argv);
}
