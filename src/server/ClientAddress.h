#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

// Whom a request is counted against for the rate limit. Today that is the TCP
// peer: the service trusts no proxy. A load balancer in front would be trusted
// here, by its own address, to name the client (X-Forwarded-For or the PROXY
// protocol); nowhere else reads the peer for this purpose.
//
// The key is the IPv4 address, or the /64 prefix of an IPv6 address (one host
// usually holds a whole /64); an IPv4-mapped IPv6 address counts as IPv4.
std::string rateLimitKey(const boost::asio::ip::tcp::endpoint &peer);
