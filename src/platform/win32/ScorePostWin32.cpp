// The score post over Winsock. The request goes out as ScoreRequest::bytes() on
// a fresh connection, never through a proxy, and the answer is read by
// ScoreAnswer's rule, within the same bounds as on Linux (ScorePost.h).
//
// The name lookup runs on a thread of its own that the post abandons at the
// connect bound: GetAddrInfoExW's timeout is not honoured everywhere (Wine
// ignores it), and getaddrinfo has none. The abandoned thread frees its result
// when the lookup ends at last. The connection is made without blocking, with
// select() bounding the wait.
#include "ScorePost.h"

#include "AnswerReading.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Winsock, started once for the process.
void startWinsock()
{
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        throw ScorePostError("Winsock could not start (error " + std::to_string(started) + ")");
}

std::string socketError(int code)
{
    switch (code) {
    case WSAECONNREFUSED:
        return "connection refused";
    case WSAECONNRESET:
        return "connection reset by peer";
    case WSAECONNABORTED:
        return "connection aborted";
    case WSAENETUNREACH:
        return "network unreachable";
    case WSAEHOSTUNREACH:
        return "host unreachable";
    case WSAETIMEDOUT:
        return "timed out";
    case WSAHOST_NOT_FOUND:
        return "host not found";
    case WSANO_DATA:
        return "no address for the name";
    case WSATRY_AGAIN:
        return "the name server failed";
    default:
        return "Winsock error " + std::to_string(code);
    }
}

timeval timeUntil(Clock::time_point deadline)
{
    const auto left = std::max<milliseconds::rep>(
        0, std::chrono::ceil<milliseconds>(deadline - Clock::now()).count());
    timeval time{};
    time.tv_sec = static_cast<long>(left / 1000);
    time.tv_usec = static_cast<long>((left % 1000) * 1000);
    return time;
}

struct AddressListFree {
    void operator()(addrinfo *list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// One name lookup on its own thread. The thread and the waiting post share this
// state; whoever lets go of it last frees it, and with it the addresses.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    AddressList addresses;
};

AddressList resolve(const ScoreAddress &address, Clock::time_point deadline)
{
    std::string host = address.host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string port = std::to_string(address.port);

    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *list = nullptr;
        const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
        const std::lock_guard lock(lookup->mutex);
        lookup->error = error;
        lookup->addresses.reset(list);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
        throw ScorePostError("the score server could not be reached in time: the name lookup took too long");
    if (lookup->error != 0 || !lookup->addresses)
        throw ScorePostError("the score server's name could not be resolved: " + socketError(lookup->error));
    return std::move(lookup->addresses);
}

class Socket {
public:
    explicit Socket(SOCKET socket) : socket_(socket) {}
    ~Socket()
    {
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
    }
    Socket(Socket &&other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
    Socket &operator=(Socket &&other) noexcept
    {
        std::swap(socket_, other.socket_);
        return *this;
    }
    Socket(const Socket &) = delete;
    SOCKET get() const { return socket_; }

private:
    SOCKET socket_;
};

enum class Wait { Read, Write };

// False when the deadline passed first; an error is for the next call to report.
bool waitFor(SOCKET socket, Wait wait, Clock::time_point deadline)
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval time = timeUntil(deadline);
    const int count = select(0, wait == Wait::Read ? &ready : nullptr, wait == Wait::Write ? &ready : nullptr,
                             &failed, &time);
    return count != 0;
}

// Connects to one address without blocking; the error code, or 0.
int connectTo(const addrinfo &address, Clock::time_point deadline, Socket &into)
{
    Socket socket(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
    if (socket.get() == INVALID_SOCKET)
        return WSAGetLastError();
    u_long nonBlocking = 1;
    if (ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0)
        return WSAGetLastError();
    if (::connect(socket.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            return error;
        if (!waitFor(socket.get(), Wait::Write, deadline))
            return WSAETIMEDOUT;
        int result = 0;
        int size = sizeof result;
        if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&result), &size) != 0)
            return WSAGetLastError();
        if (result != 0)
            return result;
    }
    into = std::move(socket);
    return 0;
}

Socket connectWithin(const ScoreAddress &address, Clock::time_point deadline)
{
    const AddressList addresses = resolve(address, deadline);
    int error = 0;
    for (const addrinfo *each = addresses.get(); each; each = each->ai_next) {
        Socket socket(INVALID_SOCKET);
        error = connectTo(*each, deadline, socket);
        if (error == 0)
            return socket;
        if (error == WSAETIMEDOUT || Clock::now() >= deadline)
            throw ScorePostError("the score server could not be reached in time: " + socketError(WSAETIMEDOUT));
    }
    throw ScorePostError("the score server could not be reached: " + socketError(error));
}

void sendAll(SOCKET socket, std::string_view bytes, Clock::time_point deadline)
{
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 64 * 1024));
        const int sent = ::send(socket, bytes.data(), chunk, 0);
        if (sent == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                throw ScorePostError("the connection to the score server broke while the request was sent: "
                                     + socketError(error));
            if (!waitFor(socket, Wait::Write, deadline))
                throw ScorePostError("the score server did not take the request in time");
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// What arrives next: its length, or 0 when the server has closed the connection.
std::size_t receive(SOCKET socket, char *buffer, std::size_t size, Clock::time_point deadline)
{
    while (true) {
        const int received = ::recv(socket, buffer, static_cast<int>(size), 0);
        if (received >= 0)
            return static_cast<std::size_t>(received);
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            throw ScorePostError("the connection to the score server broke while the answer was read: "
                                 + socketError(error));
        if (!waitFor(socket, Wait::Read, deadline))
            throw ScorePostError("the score server did not answer in time");
    }
}

} // namespace

std::string sendScoreRequest(const ScoreAddress &address, const ScoreRequest &request, const PostLimits &limits)
{
    startWinsock();
    const milliseconds total = std::max(limits.total, milliseconds(1));
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + total;
    const Socket socket = connectWithin(address, start + std::clamp(limits.connect, milliseconds(1), total));
    sendAll(socket.get(), request.bytes(), deadline);

    return readScoreAnswer(limits.maxAnswerBytes,
                           [&](char *data, std::size_t size) { return receive(socket.get(), data, size, deadline); });
}
