#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A scripted HTTP/1.x server on 127.0.0.1 for tests that talk to a real socket.
// It listens on a free port, accepts one connection after the other on its own
// thread, records every byte each connection sends, and once a request is
// complete (its head and as many body bytes as its Content-Length says) plays
// the script's answer as raw bytes. Every connection gets the same script.
// Nothing is parsed beyond what finding the end of a request needs, so a test
// sees exactly what went over the wire.
//
// It only ever talks to the loopback interface, and every loop in it ends when
// the client goes away, when the server is destroyed, or after a fixed amount
// of data (64 MiB of endless body).
class LoopbackServer {
public:
    struct Script {
        std::string answer = {};             // sent as it is once the request is complete
        bool closeAfterAnswer = true;        // false: keep the connection open and go on recording
        bool neverAnswer = false;            // read the request, then send nothing until the client leaves
        bool closeOnAccept = false;          // accept and close at once, reading nothing
        bool endlessBody = false;            // after the answer, send filler bytes until the client leaves
        std::chrono::milliseconds delay{0};  // wait this long between request and answer
    };

    explicit LoopbackServer(Script script);
    // Stops the thread and closes every socket, whatever the client does.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    std::uint16_t port() const { return port_; }

    // The raw bytes received so far, one string per accepted connection, in the
    // order of acceptance. A request is recorded completely before its answer goes out.
    std::vector<std::string> received() const;

    // A port on 127.0.0.1 that was bound and closed again, so connecting to it is
    // refused (unless something else takes it in between, which is unlikely).
    static std::uint16_t closedPort();

private:
    // Owns one file descriptor.
    class UniqueFd {
    public:
        explicit UniqueFd(int fd = -1) : fd_(fd) {}
        ~UniqueFd();
        UniqueFd(UniqueFd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
        UniqueFd &operator=(UniqueFd &&other) noexcept
        {
            std::swap(fd_, other.fd_);
            return *this;
        }
        int get() const { return fd_; }

    private:
        int fd_;
    };

    enum class Wait { Ready, TimedOut, Stopped };

    void run();
    void serve(int fd, std::size_t index);
    Wait waitFor(int fd, short events, int timeoutMs) const;
    bool readInto(int fd, std::size_t index, std::string *request);
    bool sendAll(int fd, const std::string &bytes) const;

    Script script_;
    UniqueFd listen_;
    UniqueFd wakeRead_;   // readable once the server is told to stop
    UniqueFd wakeWrite_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};
