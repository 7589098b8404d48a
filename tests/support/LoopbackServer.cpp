/*
 * Runs an accept loop on its own thread and gives one connection at a time to the behaviour, which
 * drives it through a Peer. Waits use poll on the stop pipe, mostly together with a socket, so the
 * single byte the destructor writes wakes whichever wait is in progress. Received bytes go into
 * received_ under the mutex, because the test reads them from another thread. A connection closes
 * when its Peer leaves scope in the accept loop.
 */
#include "LoopbackServer.h"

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

constexpr std::size_t EndlessBodyLimit = 64 * 1024 * 1024;

[[noreturn]] void throwSystemError(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A listening socket on the loopback address of the family, on a free port.
int listeningSocket(LoopbackServer::Family family, std::uint16_t &port)
{
    const bool v6 = family == LoopbackServer::Family::Ipv6;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwSystemError("socket");
    // Zeroed storage fits either family and leaves the port at 0, which asks the kernel for a free
    // one.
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
    // getsockname comes after bind because the chosen port is known only then; it overwrites the
    // address that was bound.
    if (::bind(fd, address, length) != 0 || ::listen(fd, 16) != 0 || ::getsockname(fd, address, &length) != 0) {
        // close may change errno, so the error of the failed call is kept across it.
        const int error = errno;
        ::close(fd);
        errno = error;
        throwSystemError("bind");
    }
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 &>(storage).sin6_port
                    : reinterpret_cast<sockaddr_in &>(storage).sin_port);
    return fd;
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Complete once the empty line has come and then Content-Length body bytes.
bool isCompleteRequest(const std::string &request)
{
    const auto headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    // The two extra characters keep the last header's line end, so a length with no value stops at
    // the carriage return and stays 0.
    std::string head = request.substr(0, headEnd + 2);
    std::transform(head.begin(), head.end(), head.begin(), lowerAscii);
    // A missing or unreadable length counts as no body.
    std::size_t bodyLength = 0;
    // Starting at a line end keeps a name such as x-content-length from matching; the 17
    // characters skipped are that line end and the name with its colon.
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        at = head.find_first_not_of(' ', at + 17);
        std::from_chars(head.data() + at, head.data() + head.size(), bodyLength);
    }
    return request.size() >= headEnd + 4 + bodyLength;
}

} // namespace

void LoopbackServer::UniqueFd::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    // -1 makes a second reset, or the destructor after it, do nothing rather than close a number
    // that may be in use again.
    fd_ = -1;
}

LoopbackServer::Behaviour LoopbackServer::play(Script script)
{
    return [script = std::move(script)](Peer &peer) {
        if (script.closeOnAccept || !peer.readRequest())
            return;
        if (script.neverAnswer) {
            peer.readUntilClosed();
            return;
        }
        if (script.delay.count() > 0 && !peer.pause(script.delay))
            return;
        if (!peer.send(script.answer))
            return;
        if (script.endlessBody)
            peer.sendRepeated(std::string(16 * 1024, 'x'), EndlessBodyLimit);
        else if (!script.closeAfterAnswer)
            peer.readUntilClosed();
    };
}

LoopbackServer::LoopbackServer(Behaviour behaviour, Family family)
    : family_(family), behaviour_(std::move(behaviour))
{
    // Set here and not in the initialiser list: port_ is declared after listen_, so its own
    // initialiser would put the port back to 0.
    listen_ = UniqueFd(listeningSocket(family, port_));
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0)
        throwSystemError("pipe2");
    stopRead_ = UniqueFd(stop[0]);
    stopWrite_ = UniqueFd(stop[1]);
    // Started last, when the sockets and the pipe it polls exist and nothing after it can throw
    // with a thread left to join.
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer()
{
    const char stop = 's';
    // Nobody reads this byte, so the pipe stays readable and each later wait ends at once too;
    // join then returns before the members are destroyed.
    [[maybe_unused]] const auto written = ::write(stopWrite_.get(), &stop, 1);
    thread_.join();
}

std::string LoopbackServer::baseAddress(std::string_view path) const
{
    const std::string host = family_ == Family::Ipv6 ? "[::1]" : "127.0.0.1";
    return "http://" + host + ":" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> LoopbackServer::received() const
{
    const std::lock_guard lock(mutex_);
    return received_;
}

std::uint16_t LoopbackServer::closedPort()
{
    std::uint16_t port = 0;
    const UniqueFd socket(listeningSocket(Family::Ipv4, port));
    return port;
}

bool LoopbackServer::hasIpv6Loopback()
{
    try {
        std::uint16_t port = 0;
        const UniqueFd socket(listeningSocket(Family::Ipv6, port));
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

void LoopbackServer::run()
{
    while (true) {
        pollfd fds[2] = {{stopRead_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || fds[0].revents != 0)
            return;
        const int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::size_t index = 0;
        {
            const std::lock_guard lock(mutex_);
            // The entry is made even if the client sends nothing. An index stays valid when the
            // vector grows, where a reference would not.
            index = received_.size();
            received_.emplace_back();
        }
        Peer peer(*this, fd, index); // closes the connection when the behaviour is done
        behaviour_(peer);
    }
}

bool LoopbackServer::Peer::waitFor(short events, int timeoutMs) const
{
    // poll skips negative descriptors, so after reset() this would otherwise wait for the stop
    // pipe alone.
    if (fd_.get() < 0)
        return false;
    pollfd fds[2] = {{server_.stopRead_.get(), POLLIN, 0}, {fd_.get(), events, 0}};
    while (true) {
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // Stop outranks data that is ready. A hang-up or error counts as ready, so the following
        // recv or send finds out how the connection ended.
        return ready > 0 && fds[0].revents == 0 && (fds[1].revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

bool LoopbackServer::Peer::readSome(std::string *request)
{
    if (!waitFor(POLLIN, -1))
        return false;
    char buffer[16 * 1024];
    const auto length = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (length <= 0)
        return false;
    {
        const std::lock_guard lock(server_.mutex_);
        server_.received_[index_].append(buffer, static_cast<std::size_t>(length));
    }
    if (request)
        request->append(buffer, static_cast<std::size_t>(length));
    return true;
}

bool LoopbackServer::Peer::readRequest()
{
    std::string request;
    while (!isCompleteRequest(request)) {
        if (!readSome(&request))
            return false;
    }
    return true;
}

void LoopbackServer::Peer::readUntilClosed()
{
    while (readSome(nullptr)) {
    }
}

bool LoopbackServer::Peer::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!waitFor(POLLOUT, -1))
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process.
        const auto length = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

bool LoopbackServer::Peer::sendRepeated(std::string_view bytes, std::size_t total)
{
    // 10 bytes up to a total of 25 go out as 10, 10 and 5; bytes must not be empty, or sent would
    // never grow.
    for (std::size_t sent = 0; sent < total; sent += bytes.size()) {
        if (!send(bytes.substr(0, std::min(bytes.size(), total - sent))))
            return false;
    }
    return true;
}

bool LoopbackServer::Peer::pause(std::chrono::milliseconds duration)
{
    // Only the stop pipe is watched, so a client that leaves goes unnoticed until the next read or
    // send.
    pollfd stop{server_.stopRead_.get(), POLLIN, 0};
    while (true) {
        const int ready = ::poll(&stop, 1, static_cast<int>(duration.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready == 0;
    }
}

void LoopbackServer::Peer::reset()
{
    const linger abortive{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    fd_.reset();
}
