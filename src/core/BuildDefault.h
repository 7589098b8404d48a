#pragma once

#include <charconv>
#include <string>
#include <string_view>

// The build system passes the settings' defaults hex-encoded, so that every
// byte of a secret or an address survives the trip through the compiler's
// command line. This turns such a default back into its bytes.
inline std::string decodeBuildDefault(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned value = 0;
        std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        bytes += static_cast<char>(value);
    }
    return bytes;
}
