#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A raw TCP server on a loopback address (127.0.0.1 or ::1) for tests that talk
// to a real socket. It listens on a free port and hands each accepted
// connection, one after the other on its own thread, to the test's behaviour,
// which reads and writes raw bytes through a Peer: a well-behaved HTTP answer
// (see Script) or a hostile one. It records every byte each connection sends,
// so a test sees exactly what went over the wire.
//
// It only ever talks to the loopback interface, and every wait and every send
// loop in it ends when the client goes away or when the server is destroyed.
class LoopbackServer {
public:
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
        // Content-Length says.
        bool readRequest();
        // Reads (and records) until the client closes the connection.
        void readUntilClosed();
        bool send(std::string_view bytes);
        // Sends bytes, repeated, until total bytes have gone out.
        bool sendRepeated(std::string_view bytes, std::size_t total);
        bool pause(std::chrono::milliseconds duration);
        // Closes with SO_LINGER 0, so the client sees a reset instead of an end.
        void reset();

    private:
        friend class LoopbackServer;
        Peer(LoopbackServer &server, int fd, std::size_t index) : server_(server), fd_(fd), index_(index) {}
        bool waitFor(short events, int timeoutMs) const;
        // Reads what has arrived and records it; appends it to *request when given.
        bool readSome(std::string *request);

        LoopbackServer &server_;
        UniqueFd fd_;
        std::size_t index_;
    };
    using Behaviour = std::function<void(Peer &)>;

    // A well-behaved answer: once the request is complete, the answer's bytes as
    // they are, then the connection closes.
    struct Script {
        std::string answer = {};             // sent as it is once the request is complete
        bool closeAfterAnswer = true;        // false: keep the connection open and go on recording
        bool neverAnswer = false;            // read the request, then send nothing until the client leaves
        bool closeOnAccept = false;          // accept and close at once, reading nothing
        bool endlessBody = false;            // after the answer, filler bytes until the client leaves (64 MiB)
        std::chrono::milliseconds delay{0};  // wait this long between request and answer
    };
    static Behaviour play(Script script);

    // Throws std::system_error when the address cannot be bound (no IPv6 loopback).
    explicit LoopbackServer(Behaviour behaviour, Family family = Family::Ipv4);
    explicit LoopbackServer(Script script) : LoopbackServer(play(std::move(script))) {}
    // Stops the thread and closes every socket, whatever the client does.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/" or "http://[::1]:<port>/", with another path when given.
    std::string baseAddress(std::string_view path = "/") const;

    // The raw bytes received so far, one string per accepted connection, in the
    // order of acceptance. A request is recorded completely before the behaviour
    // answers it.
    std::vector<std::string> received() const;

    // A port on 127.0.0.1 that was bound and closed again, so connecting to it is
    // refused (unless something else takes it in between, which is unlikely).
    static std::uint16_t closedPort();
    // True when a socket can be bound to ::1 on this machine.
    static bool hasIpv6Loopback();

private:
    void run();

    Family family_;
    Behaviour behaviour_;
    UniqueFd listen_;
    UniqueFd stopRead_;  // readable once the server is told to stop
    UniqueFd stopWrite_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};
