#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

// A name server that takes every query and never answers: UDP port 53 of a
// loopback address. silent-name-server.sh makes it the resolver of this test
// process alone (a mount namespace whose /etc/resolv.conf names it, and a
// network namespace of its own, so its port is nobody else's).
class SilentNameServer {
public:
    explicit SilentNameServer(const char *address)
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(53);
        if (::inet_pton(AF_INET, address, &where.sin_addr) != 1)
            throw std::invalid_argument("not an IPv4 address");
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)
            throw std::system_error(errno, std::generic_category(), "bind the name server");
    }
    ~SilentNameServer() { ::close(fd_); }
    SilentNameServer(const SilentNameServer &) = delete;
    SilentNameServer &operator=(const SilentNameServer &) = delete;

    // The queries that have come so far (and are taken now).
    int queries()
    {
        char packet[512];
        while (::recv(fd_, packet, sizeof packet, 0) >= 0)
            ++queries_;
        return queries_;
    }

private:
    int fd_ = -1;
    int queries_ = 0;
};
