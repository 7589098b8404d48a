/*
 * Runs blocking socket work on one thread that can be woken from outside. The constructor binds
 * the socket, makes a stop pipe and starts run(), which accepts a connection, wraps it in a Peer
 * and calls the behaviour on that same thread, so a second client waits in the backlog. Each poll
 * also watches the read end of the pipe and is bounded by remaining(), which is how the destructor
 * or the deadline ends a wait.
 */
#include "HostileServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace {

[[noreturn]] void throwSystemError(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A listening socket on the loopback address of the family, on a free port.
int listeningSocket(HostileServer::Family family, unsigned short &port)
{
    const bool v6 = family == HostileServer::Family::Ipv6;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwSystemError("socket");
    // Zeroed storage leaves the port at 0, so the kernel picks a free one; getsockname then reads
    // it back.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto &address = reinterpret_cast<sockaddr_in6 &>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        length = sizeof address;
    } else {
        auto &address = reinterpret_cast<sockaddr_in &>(storage);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof address;
    }
    auto *address = reinterpret_cast<sockaddr *>(&storage);
    if (::bind(fd, address, length) != 0 || ::listen(fd, 4) != 0 || ::getsockname(fd, address, &length) != 0) {
        // close may overwrite errno, and throwSystemError reports whatever errno holds.
        const int error = errno;
        ::close(fd);
        errno = error;
        throwSystemError("bind");
    }
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 &>(storage).sin6_port
                    : reinterpret_cast<sockaddr_in &>(storage).sin_port);
    return fd;
}

// The request is complete once its empty line and Content-Length body bytes are there.
bool isCompleteRequest(const std::string &request)
{
    const auto headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    std::size_t bodyLength = 0;
    // A match past the head belongs to the body and is ignored. 16 is the length of
    // "Content-Length: ". If no number can be read, bodyLength stays 0: with headEnd at 100 and a
    // length of 20, the request is complete at 124 bytes.
    if (const auto at = request.find("Content-Length: "); at != std::string::npos && at < headEnd)
        std::from_chars(request.data() + at + 16, request.data() + headEnd, bodyLength);
    return request.size() >= headEnd + 4 + bodyLength;
}

} // namespace

void HostileServer::UniqueFd::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

HostileServer::HostileServer(Family family, Behaviour behaviour)
    : family_(family), behaviour_(std::move(behaviour)), deadline_(std::chrono::steady_clock::now() + Lifetime)
{
    listen_ = UniqueFd(listeningSocket(family, port_));
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0)
        throwSystemError("pipe2");
    stopRead_ = UniqueFd(stop[0]);
    stopWrite_ = UniqueFd(stop[1]);
    // Started last, because run() uses the sockets, the pipe and the deadline at once.
    thread_ = std::thread([this] { run(); });
}

HostileServer::~HostileServer()
{
    // The byte is never read, so the pipe stays readable and each later poll sees the stop too.
    // The join must come before the members go, as the thread still uses them.
    const char stop = 's';
    [[maybe_unused]] const auto written = ::write(stopWrite_.get(), &stop, 1);
    thread_.join();
}

std::string HostileServer::baseAddress() const
{
    const std::string host = family_ == Family::Ipv6 ? "[::1]" : "127.0.0.1";
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

bool HostileServer::hasIpv6Loopback()
{
    try {
        unsigned short port = 0;
        const UniqueFd socket(listeningSocket(Family::Ipv6, port));
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

std::chrono::milliseconds HostileServer::remaining() const
{
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // Clamped at 0 because poll takes a negative timeout as no timeout at all.
    return std::max(left, milliseconds(0));
}

void HostileServer::run()
{
    for (int served = 0; served < MaxConnections; ++served) {
        pollfd fds[2] = {{stopRead_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(remaining().count()));
        if (ready <= 0 || fds[0].revents != 0)
            return;
        const int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept still uses up one of the MaxConnections turns.
        if (fd < 0)
            continue;
        Peer peer(*this, fd); // closes the connection when the behaviour is done
        behaviour_(peer);
    }
}

bool HostileServer::Peer::waitFor(short events, std::chrono::milliseconds timeout) const
{
    // poll skips negative descriptors, so a closed connection would otherwise wait out the whole
    // timeout.
    if (fd_.get() < 0)
        return false;
    pollfd fds[2] = {{server_.stopRead_.get(), POLLIN, 0}, {fd_.get(), events, 0}};
    const auto bound = std::min(timeout, server_.remaining());
    while (true) {
        const int ready = ::poll(fds, 2, static_cast<int>(bound.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A stop wins over data that is ready.
        return ready > 0 && fds[0].revents == 0 && (fds[1].revents & events) != 0;
    }
}

bool HostileServer::Peer::readRequest()
{
    std::string request;
    char buffer[4096];
    while (!isCompleteRequest(request) && request.size() < 64 * 1024) {
        if (!waitFor(POLLIN, server_.remaining()))
            return false;
        const auto length = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (length <= 0)
            return false;
        request.append(buffer, static_cast<std::size_t>(length));
    }
    // Tells a complete request from one that merely reached the size limit.
    return isCompleteRequest(request);
}

bool HostileServer::Peer::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!waitFor(POLLOUT, server_.remaining()))
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the test process. A send may take only part of the bytes, hence the loop.
        const auto length = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

bool HostileServer::Peer::sendRepeated(std::string_view bytes, std::size_t total)
{
    for (std::size_t sent = 0; sent < total; sent += bytes.size()) {
        // The last piece is cut to fit: 8 bytes repeated to a total of 20 go out as 8, 8 and 4.
        if (!send(bytes.substr(0, std::min(bytes.size(), total - sent))))
            return false;
    }
    return true;
}

bool HostileServer::Peer::pause(std::chrono::milliseconds duration)
{
    pollfd stop{server_.stopRead_.get(), POLLIN, 0};
    const auto bound = std::min(duration, server_.remaining());
    // True only after the full duration: a pause of 1 s with 400 ms of lifetime left waits 400 ms
    // and returns false.
    return ::poll(&stop, 1, static_cast<int>(bound.count())) == 0 && bound == duration;
}

void HostileServer::Peer::reset()
{
    const linger abortive{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    fd_.reset();
}
