// The service's wiring: the layers put together, the signals, the threads.
//
// The threads of a running service. Each background thread is a std::jthread
// owned by the part it serves, stopped through its stop_token and joined when
// that part closes or goes:
//   - the I/O threads: `threads` of them (this one included) run the Asio
//     context, which holds the listener (and with --metrics-listen the
//     monitoring's listener beside it), the connections and the signals;
//     they end when the drain after SIGTERM or SIGINT is over (context.stop()).
//   - the commit queue's writer (scores/CommitQueue): takes the waiting posts
//     into one transaction at a time; stopped by the ledger's close(), after
//     it has committed what was queued.
//   - the health watch (scores/HealthWatch): asks the table in the background
//     so that /healthz never waits on the database, and every few seconds
//     reads the database's gauges for /metrics; stopped with the ledger.
//   - the top lists' reader (web/TopBoard): reads the lists anew when they are
//     stale; stopped with the board.
//   - on PostgreSQL, the listener (storage/postgres/PostgresScoreTable): hears
//     the scores other instances stored and the operators' changes; its stop
//     wakes its wait at once.
//   - on SQLite, the watcher (storage/sqlite/SqliteScoreTable): notices the
//     operators' changes (hide, unhide) made by another process.
//   - the score pages' reader (web/ScoreRoutes, an Asio thread pool of one):
//     reads a score's neighbours and api/stats's counts off the I/O threads;
//     joined with the routes.
// Only the I/O threads take SIGINT, SIGTERM and SIGHUP: the others start while
// this thread holds them back, and keep that mask.
#include "RunService.h"

#include "Commands.h"
#include "HttpService.h"
#include "Metrics.h"
#include "NameBlocklist.h"
#include "OpenScoreLedger.h"
#include "Postgres.h"
#include "ScoreLedger.h"
#include "ScoreRoutes.h"
#include "SecretFile.h"
#include "ServiceLog.h"
#include "ServiceSettings.h"
#include "TopBoard.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <pthread.h>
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

std::optional<std::string> processVariable(const char *name)
{
    if (const char *value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

// The settings, or the exit code when the program ends here (a bad setting,
// --help, --version).
std::variant<ServiceSettings, int> readSettings(int argc, char **argv, std::string_view version)
{
    ServiceSettingsResult read;
    try {
        read = readServiceSettings(std::vector<std::string>(argv + 1, argv + argc), processVariable);
    } catch (const SettingError &error) {
        std::cerr << "duplora-scores: " << error.what() << '\n';
        return BadSetting;
    }
    if (read.request == SettingsRequest::help) {
        std::cout << serviceUsage() << commandsUsage();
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
    options.keepAddresses = std::chrono::days(settings.keepAddressDays);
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

// The files a SIGHUP rereads.
class RereadFiles {
public:
    RereadFiles(const ServiceSettings &settings, Metrics &metrics, const ServiceLog &log)
        : settings_(settings), metrics_(metrics), log_(log), secrets_(std::make_shared<CheckSecrets>(settings.secrets))
    {
    }

    // At start: false, with the reason on stderr, when a file cannot be read.
    bool readFirst()
    {
        if (settings_.nameBlocklist.empty())
            return true;
        try {
            blocklist_.replace(readBlocklistFile(settings_.nameBlocklist));
        } catch (const std::exception &error) {
            std::cerr << "duplora-scores: --name-blocklist: " << error.what() << '\n';
            return false;
        }
        return true;
    }

    void reread()
    {
        std::string done = "SIGHUP: the log is stderr, nothing to reopen";
        if (!settings_.secretFile.empty()) {
            try {
                const auto secrets = readSecretFile(settings_.secretFile);
                // Each secret keeps its count, wherever its line went.
                const auto former = secrets_->current();
                std::vector<std::optional<std::size_t>> formerPosition;
                for (const auto &secret : secrets) {
                    const auto at = std::find(former->begin(), former->end(), secret);
                    formerPosition.push_back(at == former->end() ? std::nullopt
                                                                 : std::optional(static_cast<std::size_t>(at - former->begin())));
                }
                secrets_->replace(secrets);
                metrics_.secretsMoved(formerPosition);
                done += "; the secret file read anew: " + std::to_string(secrets.size()) + " secrets";
            } catch (const std::exception &error) {
                // The reason names the file's setting and line, never a secret.
                log_.error(std::string("SIGHUP: the secrets kept as they were: ") + error.what());
            }
        }
        if (!settings_.nameBlocklist.empty()) {
            try {
                blocklist_.replace(readBlocklistFile(settings_.nameBlocklist));
                done += "; the name blocklist read anew: " + std::to_string(blocklist_.size()) + " entries";
            } catch (const std::exception &error) {
                log_.error("SIGHUP: the name blocklist kept as it was: " + settings_.nameBlocklist + ": " +
                           error.what());
            }
        }
        log_.info(done);
    }

    const NameBlocklist *blocklist() const { return settings_.nameBlocklist.empty() ? nullptr : &blocklist_; }
    std::shared_ptr<const CheckSecrets> secrets() const { return secrets_; }

private:
    const ServiceSettings &settings_;
    Metrics &metrics_;
    const ServiceLog &log_;
    NameBlocklist blocklist_;
    std::shared_ptr<CheckSecrets> secrets_;
};

ScoreRoutes::Options routeOptions(const ServiceSettings &settings, const RereadFiles &files)
{
    ScoreRoutes::Options options;
    options.basePath = settings.basePath;
    options.limits.minSeconds = settings.minSeconds;
    options.limits.maxSeconds = settings.maxSeconds;
    options.limits.maxAttempts = settings.maxAttempts;
    options.secrets = files.secrets();
    options.rateLimit = settings.rateLimit;
    options.rateBurst = settings.rateBurst;
    options.blocklist = files.blocklist();
    options.links = {settings.pageAddress, settings.gameSite};
    options.metricsApart = !settings.metricsAddress.empty();
    options.now = nowMs;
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

// A service listening at an address; nothing when it cannot listen there,
// the reason on stderr under the setting's name.
std::unique_ptr<HttpService> listenAt(net::io_context &context, const ServiceSettings &settings, const char *setting,
                                    const std::string &address, std::uint16_t port, const HttpHandler &handler,
                                    Metrics &metrics, const ServiceLog &log)
{
    auto options = httpOptions(settings);
    try {
        const net::ip::tcp::endpoint at(net::ip::make_address(address), port);
        return std::make_unique<HttpService>(context, at, std::move(options), handler, metrics, log);
    } catch (const boost::system::system_error &error) {
        std::cerr << "duplora-scores: " << setting << ": cannot listen there: " << error.code().message() << '\n';
        return nullptr;
    }
}

// Every listener's stop: `drained` runs once the last of them has drained.
void shutdownAll(const std::vector<HttpService *> &services, const std::function<void()> &drained)
{
    auto left = std::make_shared<std::atomic<std::size_t>>(services.size());
    for (HttpService *service : services)
        service->shutdown([left, drained] {
            if (--*left == 0)
                drained();
        });
}

// SIGTERM and SIGINT start the stop; SIGHUP rereads the files the service
// reads at start besides the database (the secrets, the name blocklist), keeping what it
// had when one cannot be read. The log is stderr, which the process does not
// open itself: there is nothing to reopen.
class Signals {
public:
    Signals(net::io_context &context, std::vector<HttpService *> services, const ServiceLog &log,
            std::function<void()> reread)
        : stops_(context, SIGINT, SIGTERM), hangups_(context, SIGHUP), log_(log), reread_(std::move(reread))
    {
        stops_.async_wait([&context, services = std::move(services), &log](boost::system::error_code error, int) {
            if (error)
                return;
            log.info("stopping: answering what is in flight");
            shutdownAll(services, [&context] { context.stop(); });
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
            reread_();
            awaitHangup();
        });
    }

    net::signal_set stops_;
    net::signal_set hangups_;
    const ServiceLog &log_;
    std::function<void()> reread_;
};

std::string shownAddress(const net::ip::tcp::endpoint &endpoint)
{
    const auto address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// Holds SIGINT, SIGTERM and SIGHUP back in this thread (SIG_BLOCK) or lets them
// in again (SIG_UNBLOCK); a thread started meanwhile inherits the mask. A
// signal that comes while every thread holds it back waits; setting it to be
// ignored discards it.
void maskStopSignals(int how)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(how, &stops, nullptr);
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
    // A first word that is no option names an operator's command.
    if (argc > 1 && argv[1][0] != '-' && argv[1][0] != '\0') {
        const Command *command = findCommand(argv[1]);
        if (!command) {
            std::cerr << "duplora-scores: unknown command \"" << argv[1] << "\" (see --help)\n";
            return BadSetting;
        }
        return runCommand(*command, {std::vector<std::string>(argv + 2, argv + argc), processVariable, std::cout,
                                     std::cerr});
    }
    auto read = readSettings(argc, argv, version);
    if (const int *exitCode = std::get_if<int>(&read))
        return *exitCode;
    const ServiceSettings &settings = std::get<ServiceSettings>(read);
    std::signal(SIGPIPE, SIG_IGN);
    // A stop asked for while the service starts waits until it serves, and
    // is then a stop like any other. The background threads started until
    // then never take one.
    maskStopSignals(SIG_BLOCK);
    raiseOpenFileLimit();

    Metrics metrics(PostRejectionLabels);
    metrics.describeProcess(std::string(version), static_cast<double>(nowMs()) / 1000);
    const ServiceLog log(settings.logLevel);
    RereadFiles files(settings, metrics, log);
    if (!files.readFirst())
        return BadSetting;
    logDatabaseNotices(log);
    std::unique_ptr<ScoreLedger> ledger;
    std::optional<TopBoard> board;
    if (!openScores(settings, metrics, ledger, board))
        return BadSetting;
    net::io_context context(static_cast<int>(settings.threads));
    const ScoreRoutes routes(routeOptions(settings, files), *ledger, *board, metrics, log);
    const auto service = listenAt(context, settings, "--listen", settings.listenAddress, settings.listenPort, routes,
                                  metrics, log);
    if (!service)
        return BadSetting;
    std::unique_ptr<HttpService> monitoring;
    if (!settings.metricsAddress.empty()) {
        monitoring = listenAt(context, settings, "--metrics-listen", settings.metricsAddress, settings.metricsPort,
                              routes.monitoring(), metrics, log);
        if (!monitoring)
            return BadSetting;
    }
    std::vector<HttpService *> services{service.get()};
    if (monitoring)
        services.push_back(monitoring.get());
    Signals signals(context, services, log, [&files] { files.reread(); });

    // Scripts that ask for port 0 read the port from this line; the signals
    // are handled by then. The address goes out once (stdout); the log names
    // the database.
    std::cout << "listening on " << shownAddress(service->localEndpoint()) << std::endl;
    if (monitoring)
        std::cout << "metrics listening on " << shownAddress(monitoring->localEndpoint()) << std::endl;
    log.info("scores in " +
             (isPostgresDatabase(settings.database) ? pgRedacted(settings.database) : settings.database));
    // The latest accepted score survives a restart: the table knows it.
    try {
        if (const auto latest = ledger->latestBefore(std::numeric_limits<std::int64_t>::max()))
            metrics.noteAccepted(*latest);
    } catch (const std::exception &error) {
        log.warning(std::string("the latest accepted score cannot be read: ") + error.what());
    }
    // Every committed score enters the lists: this instance's and, on a shared
    // database, the other instances'. (Only now: ledger->close() below stops
    // this before the board goes.)
    ledger->subscribe({[&board, &metrics](const StoredScore &score) {
                           board->noteAccepted(score);
                           metrics.noteAccepted(score.acceptedAtMs);
                       },
                       [&board] { board->invalidate(); }});
    service->start();
    if (monitoring)
        monitoring->start();
    maskStopSignals(SIG_UNBLOCK);
    runOn(context, settings.threads);
    // No thread takes a stop signal now: one that comes waits, and is
    // discarded when the signal sets give way to ignoring it, never meeting
    // the default action (death by the signal) in between.
    maskStopSignals(SIG_BLOCK);
    signals.ignoreFromNowOn();

    ledger->close();
    log.info("stopped; " + std::to_string(ledger->count()) + " scores stored");
    return 0;
}

} // namespace duplora::scores
