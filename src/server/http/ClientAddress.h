#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace duplora::scores {

// Whom a request is counted against for the rate limit, and logged as. That is
// the TCP peer, unless the peer is one of the proxies the operator trusts by
// setting (a load balancer in front of several instances): then it is the last
// address of the request's X-Forwarded-For, the one that proxy appended for the
// client it saw. Addresses earlier in that header came from the client and are
// never believed; nor is the header of a peer that is not trusted. Nowhere else
// reads the peer for this purpose.
boost::asio::ip::address clientAddress(const boost::asio::ip::address &peer, std::string_view forwardedFor,
                                       const std::vector<boost::asio::ip::address> &trustedProxies);

// The key is the IPv4 address, or the /64 prefix of an IPv6 address (one host
// usually holds a whole /64); an IPv4-mapped IPv6 address counts as IPv4.
std::string rateLimitKey(const boost::asio::ip::address &client);
std::string rateLimitKey(const boost::asio::ip::tcp::endpoint &peer);

} // namespace duplora::scores
