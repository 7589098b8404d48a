/*
 * Reduces a peer's address to a text that is equal for addresses counted together.
 */
#include "ClientAddress.h"

std::string rateLimitKey(const boost::asio::ip::tcp::endpoint &peer)
{
    const auto address = peer.address();
    if (address.is_v4())
        return address.to_v4().to_string();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // Clears the low 64 bits: 2001:db8:1:2:3:4:5:6 gives 2001:db8:1:2::/64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}
