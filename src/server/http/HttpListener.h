#pragma once

#include "HttpService.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace duplora::scores {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The listening side of the service: accepts connections and admits them (a
// client address's share), sweeps idle ones, sheds quiet ones when
// descriptors run out, and drains all of them at a stop. Shared by the
// connections, which tell it when they go.
struct HttpService::Listener : std::enable_shared_from_this<HttpService::Listener> {
    Listener(net::io_context &ioContext, Options serviceOptions, const HttpHandler &routes, Metrics &serviceMetrics,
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
    void add(const std::shared_ptr<Connection> &connection);
    void remove(Connection *connection);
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
    std::mutex connectionsMutex;
    std::unordered_map<Connection *, std::weak_ptr<Connection>> connections;
    std::unordered_map<std::string, unsigned> connectionsPerClient;  // by rateLimitKey
    std::function<void()> drained;
    // The acceptor's: an episode of failed accepts (out of descriptors), logged
    // once at its start and once at its end.
    std::uint64_t failedAccepts = 0;
};

} // namespace duplora::scores
