#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

// A raw TCP server on a loopback address (127.0.0.1 or ::1) that answers badly
// on purpose: each accepted connection is handed to a test's behaviour, which
// reads and writes raw bytes through a Peer. It listens on a free port, serves
// at most MaxConnections connections one after the other on its own thread,
// and stops when it is destroyed or after Lifetime, whichever comes first;
// every wait and every send loop ends then too.
class HostileServer {
public:
    static constexpr int MaxConnections = 4;
    static constexpr std::chrono::seconds Lifetime{60};

    enum class Family { Ipv4, Ipv6 };

    // Owns one file descriptor.
    class UniqueFd {
    public:
        explicit UniqueFd(int fd = -1) : fd_(fd) {}
        ~UniqueFd() { reset(); }
        UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
        UniqueFd &operator=(UniqueFd &&other) noexcept
        {
            std::swap(fd_, other.fd_);
            return *this;
        }
        int get() const { return fd_; }
        void reset();

    private:
        int fd_;
    };

    // One accepted connection, as the behaviour sees it. Every call returns
    // false once the client has gone or the server is stopping.
    class Peer {
    public:
        // Reads up to the request's empty line and as many body bytes as its
        // Content-Length says (at most 64 KiB in all).
        bool readRequest();
        bool send(std::string_view bytes);
        // Sends bytes, repeated, until total bytes have gone out.
        bool sendRepeated(std::string_view bytes, std::size_t total);
        bool pause(std::chrono::milliseconds duration);
        // Closes with SO_LINGER 0, so the client sees a reset instead of an end.
        void reset();

    private:
        friend class HostileServer;
        Peer(const HostileServer &server, int fd) : server_(server), fd_(fd) {}
        bool waitFor(short events, std::chrono::milliseconds timeout) const;

        const HostileServer &server_;
        UniqueFd fd_;
    };
    using Behaviour = std::function<void(Peer &)>;

    // Throws std::system_error when the address cannot be bound (no IPv6 loopback).
    HostileServer(Family family, Behaviour behaviour);
    ~HostileServer();
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    // "http://127.0.0.1:<port>/" or "http://[::1]:<port>/".
    std::string baseAddress() const;
    // True when a socket can be bound to ::1 on this machine.
    static bool hasIpv6Loopback();

private:
    void run();
    std::chrono::milliseconds remaining() const;

    Family family_;
    Behaviour behaviour_;
    UniqueFd listen_;
    UniqueFd stopRead_;  // readable once the server is told to stop
    UniqueFd stopWrite_;
    unsigned short port_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};
