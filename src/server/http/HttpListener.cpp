/*
 * Accepts client sockets, limits how many each address may hold, and closes connections that stay
 * idle or stand in the way when descriptors run out. An accepted socket passes admit(), becomes a
 * Connection, is entered in the map by add() and starts on its own strand; its destructor calls
 * remove(). connectionsMutex guards the map and the counts per client, while anything that changes
 * a connection is posted to that connection's strand. shutdown() ends accepting, lets open
 * connections finish, and reports once the map is empty.
 */
#include "HttpListener.h"

#include "ClientAddress.h"
#include "HttpConnection.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <vector>

namespace duplora::scores {

namespace {

constexpr auto AcceptRetryDelay = std::chrono::milliseconds(100);
// Connections idle past the idle timeout are closed by one sweep over all of
// them, this often: a quarter of the timeout, within these bounds.
constexpr Clock::duration MinIdleSweep = std::chrono::milliseconds(50);
constexpr Clock::duration MaxIdleSweep = std::chrono::seconds(5);
// Out of descriptors, this many of the connections that have sent no complete
// request for the longest time are closed to let new clients in.
constexpr std::size_t IdleShedBatch = 16;

} // namespace

void HttpService::Listener::accept()
{
    // One accept is pending at a time, and the handler starts the next. Each socket gets a strand
    // of its own, so the handlers of one connection never run at the same time while different
    // connections can.
    acceptor.async_accept(net::make_strand(context), [self = shared_from_this()](boost::system::error_code error,
                                                                                 tcp::socket socket) {
        // Returning without a new accept() ends the loop.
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
                // The closes are only posted and need a moment to free descriptors, hence the
                // pause before the next try.
                self->shedQuiet();
                self->acceptRetry.expires_after(AcceptRetryDelay);
                self->acceptRetry.async_wait([self](boost::system::error_code waitError) {
                    if (!waitError)
                        self->accept();
                });
                return;
            }
            // Other errors concern just the one connection attempt, so the next accept follows
            // without a pause.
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
        auto connection = std::make_shared<Connection>(self, std::move(socket), std::move(clientKey));
        // Entered before it starts, so that the sweeps and shutdown() can find it. The map holds
        // it weakly: the posted call keeps it alive until start() has a wait pending that does.
        self->add(connection);
        net::post(connection->executor(), [connection] { connection->start(); });
        self->accept();
    });
}

// Counts the connection against its client address; false (and the
// connection is to be closed) when that address holds its maximum already.
// Trusted proxies carry many clients and are not counted.
bool HttpService::Listener::admit(const tcp::socket &socket, std::string &clientKey)
{
    boost::system::error_code error;
    const auto peer = socket.remote_endpoint(error);
    // The client has gone already, so there is nothing to count or serve.
    if (error)
        return false;
    const auto &proxies = options.trustedProxies;
    // clientKey stays empty, which tells remove() that there is no count to lower.
    if (std::find(proxies.begin(), proxies.end(), peer.address()) != proxies.end())
        return true;
    clientKey = rateLimitKey(peer);
    std::lock_guard lock(connectionsMutex);
    // A new address starts at 0. With a maximum of 20, the twentieth connection finds 19 and is
    // admitted; the next finds 20 and is refused.
    unsigned &count = connectionsPerClient[clientKey];
    if (count >= options.clientConnections) {
        log.debug("a client holds " + std::to_string(count) + " connections already; one more closed: " +
                  peer.address().to_string());
        return false;
    }
    // Taken back by remove() when the connection is destroyed, so an admitted socket must become a
    // Connection or its place stays taken.
    ++count;
    return true;
}

void HttpService::Listener::shedQuiet()
{
    // The times are copied beside the pointers because connections change them on other threads,
    // and the sort needs values that hold still.
    std::vector<std::pair<std::int64_t, std::shared_ptr<Connection>>> idle;
    {
        std::lock_guard lock(connectionsMutex);
        for (const auto &[pointer, weak] : connections) {
            if (auto connection = weak.lock(); connection && connection->quietSince() != 0)
                idle.emplace_back(connection->quietSince(), std::move(connection));
        }
    }
    // With 40 quiet connections the 16 oldest are closed, with 5 all of them. Only that front part
    // needs to be in order.
    const auto shed = std::min(idle.size(), IdleShedBatch);
    std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(shed), idle.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
    for (std::size_t i = 0; i < shed; ++i)
        net::post(idle[i].second->executor(), [connection = idle[i].second] { connection->shed(); });
}

void HttpService::Listener::sweepIdle()
{
    // A timeout of 8 s gives a sweep every 2 s; one of 60 s would give 15 s and is held to 5 s, so
    // a connection may stay idle about 65 s before it closes.
    idleSweep.expires_after(std::clamp<Clock::duration>(options.idleTimeout / 4, MinIdleSweep, MaxIdleSweep));
    idleSweep.async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (error || self->shuttingDown)
            return;
        // With a timeout of 60 s and the clock at 100 s the limit is 40 s: idle since 35 s is
        // expired, idle since 45 s is not.
        const auto idleBefore = (Clock::now() - self->options.idleTimeout).time_since_epoch().count();
        std::vector<std::shared_ptr<Connection>> expired;
        {
            std::lock_guard lock(self->connectionsMutex);
            for (const auto &[pointer, weak] : self->connections) {
                // The plain pointer may be read under the lock even if the last reference is gone:
                // the destructor needs this mutex in remove() before the members go.
                const auto since = pointer->idleSince();
                if (since == 0 || since > idleBefore)
                    continue;
                if (auto connection = weak.lock())
                    expired.push_back(std::move(connection));
            }
        }
        // Posted after the lock is released. The limit goes along so that expireIdle() can judge
        // afresh on the strand.
        for (auto &connection : expired)
            net::post(connection->executor(), [connection, idleBefore] { connection->expireIdle(idleBefore); });
        self->sweepIdle();
    });
}

void HttpService::Listener::add(const std::shared_ptr<Connection> &connection)
{
    std::lock_guard lock(connectionsMutex);
    connections.emplace(connection.get(), connection);
}

void HttpService::Listener::remove(Connection *connection)
{
    // Taken out under the lock but posted after it, and exchanged for null so that it runs once.
    std::function<void()> done;
    {
        std::lock_guard lock(connectionsMutex);
        connections.erase(connection);
        if (!connection->clientKey().empty()) {
            if (const auto it = connectionsPerClient.find(connection->clientKey());
                it != connectionsPerClient.end() && --it->second == 0)
                connectionsPerClient.erase(it);
        }
        if (shuttingDown && connections.empty() && drained)
            done = std::exchange(drained, nullptr);
    }
    if (done)
        net::post(context, std::move(done));
}

void HttpService::Listener::shutdown(std::function<void()> whenDrained)
{
    net::post(acceptor.get_executor(), [self = shared_from_this(), whenDrained = std::move(whenDrained)]() mutable {
        // Only the first call goes on; the callback of a later one is not run.
        if (self->shuttingDown.exchange(true))
            return;
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
        self->acceptRetry.cancel();
        self->idleSweep.cancel();
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(self->connectionsMutex);
            for (const auto &[pointer, weak] : self->connections) {
                if (auto connection = weak.lock())
                    open.push_back(std::move(connection));
            }
            // Checked under the same lock that stores the callback: otherwise the last connection
            // could leave in between, and nobody would report the drain.
            if (self->connections.empty()) {
                net::post(self->context, std::move(whenDrained));
                return;
            }
            self->drained = std::move(whenDrained);
        }
        for (auto &connection : open)
            net::post(connection->executor(), [connection] { connection->stop(); });
        self->drainDeadline.expires_after(self->options.drainTimeout);
        self->drainDeadline.async_wait([self](boost::system::error_code error) {
            if (error)
                return;
            // Before the line: whatever waits for a lock after it gives up.
            self->handler.drainDeadlinePassed();
            // Set before the cuts are posted: an answer already being written is cut by
            // cutAtDeadline(), and one that comes later finds the flag in send().
            self->pastDeadline = true;
            self->log.warning("the drain deadline has passed: posts still waiting for the database get 503, "
                              "clients that do not take their answers are cut");
            // Collected anew, since many of the connections told to stop may have closed by now.
            std::vector<std::shared_ptr<Connection>> stillOpen;
            {
                std::lock_guard lock(self->connectionsMutex);
                for (const auto &[pointer, weak] : self->connections) {
                    if (auto connection = weak.lock())
                        stillOpen.push_back(std::move(connection));
                }
            }
            for (auto &connection : stillOpen)
                net::post(connection->executor(), [connection] { connection->cutAtDeadline(); });
        });
    });
}

} // namespace duplora::scores
