/*
 * Decides which address a request counts against and turns it into the text key of the rate limit.
 * clientAddress() believes the forwarded header only when the peer matches a trusted proxy, and
 * falls back to the peer when the header yields no address. IPv4-mapped addresses are reduced to
 * IPv4 before they are compared, returned or made into a key, so that both notations of a host
 * count as one.
 */
#include "ClientAddress.h"
#include "HeaderValue.h"

#include <algorithm>

namespace duplora::scores {

namespace {

boost::asio::ip::address unmapped(const boost::asio::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

} // namespace

boost::asio::ip::address clientAddress(const boost::asio::ip::address &peer, std::string_view forwardedFor,
                                       const std::vector<boost::asio::ip::address> &trustedProxies)
{
    const auto from = unmapped(peer);
    const bool trusted = std::any_of(trustedProxies.begin(), trustedProxies.end(),
                                     [&](const auto &proxy) { return unmapped(proxy) == from; });
    if (!trusted || headerValue(forwardedFor).empty())
        return from;
    const auto comma = forwardedFor.rfind(',');
    std::string_view last = headerValue(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    // "[2001:db8::1]" and "[2001:db8::1]:4711" are allowed forms of an IPv6 address.
    if (last.starts_with('[')) {
        const auto close = last.find(']');
        // For "[2001:db8::1]:4711" close is 12, so 11 characters from index 1 remain. Without a
        // "]" the empty text fails to parse below, and the proxy counts.
        last = close == std::string_view::npos ? std::string_view() : last.substr(1, close - 1);
    } else if (std::count(last.begin(), last.end(), ':') == 1) {
        last = last.substr(0, last.find(':'));  // an IPv4 address with a port
    }
    boost::system::error_code error;
    const auto client = boost::asio::ip::make_address(std::string(last), error);
    // A trusted proxy that names no address names nobody: count the proxy.
    return error ? from : unmapped(client);
}

std::string rateLimitKey(const boost::asio::ip::address &client)
{
    const auto address = unmapped(client);
    if (address.is_v4())
        return address.to_v4().to_string();
    auto bytes = address.to_v6().to_bytes();
    // The last 8 of the 16 bytes are cleared: 2001:db8:1:2:3:4:5:6 becomes "2001:db8:1:2::/64".
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string rateLimitKey(const boost::asio::ip::tcp::endpoint &peer)
{
    return rateLimitKey(peer.address());
}

} // namespace duplora::scores
