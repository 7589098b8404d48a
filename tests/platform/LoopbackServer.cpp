/*
 * Plays a scripted answer to each client from a single background thread and records what the
 * client sent. The constructor binds, listens, opens a wake pipe and only then starts the thread,
 * which takes one connection at a time through reading, waiting and sending. Every wait goes
 * through one poll that also watches the wake pipe, so the destructor stops the thread by writing
 * a byte there and joining it. The list of received bytes is shared with the test's thread and
 * guarded by the mutex.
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
#include <stdexcept>
#include <system_error>

namespace {

// Reached after 4096 filler blocks of 16 KiB.
constexpr std::size_t EndlessBodyLimit = 64 * 1024 * 1024;

[[noreturn]] void throwSystemError(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Binds to port 0, which lets the kernel pick a free port, and reads the choice back into port.
// The caller owns the descriptor returned.
int boundLoopbackSocket(std::uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwSystemError("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // close() may overwrite errno, so the cause of the failure is kept across it.
        const int error = errno;
        ::close(fd);
        errno = error;
        throwSystemError("bind");
    }
    port = ntohs(address.sin_port);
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
    // The 2 extra bytes keep the line break of the last header line. The search for the first
    // non-blank below therefore finds at least that CR, even when Content-Length is empty, and
    // never runs off the end.
    std::string head = request.substr(0, headEnd + 2);
    std::transform(head.begin(), head.end(), head.begin(), lowerAscii);
    // A missing or unreadable length counts as no body.
    std::size_t bodyLength = 0;
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the searched text: CR, LF and the 15 characters of the name with its
        // colon.
        at = head.find_first_not_of(' ', at + 17);
        std::from_chars(head.data() + at, head.data() + head.size(), bodyLength);
    }
    // The 4 is the empty line's CR LF CR LF. With headEnd at 100 and a length of 89 the request is
    // complete from 193 bytes on.
    return request.size() >= headEnd + 4 + bodyLength;
}

} // namespace

LoopbackServer::UniqueFd::~UniqueFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

LoopbackServer::LoopbackServer(Script script)
    : script_(std::move(script))
{
    listen_ = UniqueFd(boundLoopbackSocket(port_));
    if (::listen(listen_.get(), 16) != 0)
        throwSystemError("listen");
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        throwSystemError("pipe2");
    wakeRead_ = UniqueFd(wake[0]);
    wakeWrite_ = UniqueFd(wake[1]);
    // Started last, because run() uses the sockets, the pipe and the script at once.
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer()
{
    const char stop = 's';
    // Nobody reads this byte, so the pipe stays readable and every later wait reports Stopped too,
    // however deep in serve() the thread is.
    [[maybe_unused]] const auto written = ::write(wakeWrite_.get(), &stop, 1);
    thread_.join();
}

std::vector<std::string> LoopbackServer::received() const
{
    const std::lock_guard lock(mutex_);
    return received_;
}

std::uint16_t LoopbackServer::closedPort()
{
    std::uint16_t port = 0;
    // Closed on return, after the port number has been stored.
    const UniqueFd socket(boundLoopbackSocket(port));
    return port;
}

void LoopbackServer::run()
{
    while (waitFor(listen_.get(), POLLIN, -1) == Wait::Ready) {
        const UniqueFd connection(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0)
            continue;
        std::size_t index = 0;
        {
            const std::lock_guard lock(mutex_);
            // The entry is made before anything is read, so a connection that sends nothing still
            // counts, as an empty string. The index stays valid because entries are only ever
            // appended.
            index = received_.size();
            received_.emplace_back();
        }
        if (!script_.closeOnAccept)
            serve(connection.get(), index);
    }
}

void LoopbackServer::serve(int fd, std::size_t index)
{
    std::string request;
    while (!isCompleteRequest(request)) {
        if (!readInto(fd, index, &request))
            return;
    }
    // Keeps recording while it stays silent, until the client leaves or the server stops.
    if (script_.neverAnswer) {
        while (readInto(fd, index, nullptr)) {
        }
        return;
    }
    const int delayMs = static_cast<int>(script_.delay.count());
    // Sleeps by waiting on the wake pipe itself: running into the timeout is the normal case, and
    // a stop ends the delay early.
    if (delayMs > 0 && waitFor(wakeRead_.get(), POLLIN, delayMs) == Wait::Stopped)
        return;
    if (!sendAll(fd, script_.answer))
        return;
    if (script_.endlessBody) {
        const std::string filler(16 * 1024, 'x');
        for (std::size_t sent = 0; sent < EndlessBodyLimit && sendAll(fd, filler); sent += filler.size()) {
        }
        return;
    }
    if (!script_.closeAfterAnswer) {
        while (readInto(fd, index, nullptr)) {
        }
    }
}

LoopbackServer::Wait LoopbackServer::waitFor(int fd, short events, int timeoutMs) const
{
    // When the caller waits on the wake pipe itself, the second entry would only repeat the first
    // and is left out of the count.
    pollfd fds[2] = {{wakeRead_.get(), POLLIN, 0}, {fd, events, 0}};
    const nfds_t count = fd == wakeRead_.get() ? 1 : 2;
    while (true) {
        const int ready = ::poll(fds, count, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // The stop signal is looked at first, so it wins over a descriptor that is ready at the
        // same moment.
        if (ready < 0 || fds[0].revents != 0)
            return Wait::Stopped;
        return ready == 0 ? Wait::TimedOut : Wait::Ready;
    }
}

// Reads what has arrived, records it and appends it to *request when given;
// false once the client has closed or the server stops.
bool LoopbackServer::readInto(int fd, std::size_t index, std::string *request)
{
    if (waitFor(fd, POLLIN, -1) != Wait::Ready)
        return false;
    char buffer[16 * 1024];
    const auto length = ::recv(fd, buffer, sizeof buffer, 0);
    if (length <= 0)
        return false;
    {
        // Held only for the append, never while waiting, so received() is not blocked by a slow
        // client.
        const std::lock_guard lock(mutex_);
        received_[index].append(buffer, static_cast<std::size_t>(length));
    }
    if (request)
        request->append(buffer, static_cast<std::size_t>(length));
    return true;
}

bool LoopbackServer::sendAll(int fd, const std::string &bytes) const
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        if (waitFor(fd, POLLOUT, -1) != Wait::Ready)
            return false;
        // Without MSG_NOSIGNAL, a client that has already closed would end the whole test program
        // with SIGPIPE.
        const auto length = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return false;
        // send() may take only part of the bytes; the next round continues behind them.
        sent += static_cast<std::size_t>(length);
    }
    return true;
}
