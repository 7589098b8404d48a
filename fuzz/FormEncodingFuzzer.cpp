// The score request body for any name bytes and any score: exactly five fields,
// each ended by "&", in their order, every value made of form-safe characters
// only, and the standard form decoder reads back exactly the name, the app
// identifier and the two numbers.
#include "FormCodec.h"
#include "Require.h"
#include "ScoreRequest.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace {

const std::string Secret = "Gehe1m\xA7x\x80Z";

// The encoder's stricter promise: letters, digits, "+" and "%" with two upper-case hex digits.
bool isStrictlyEncoded(std::string_view value)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+')
            continue;
        if (c != '%' || i + 2 >= value.size())
            return false;
        for (const char digit : value.substr(i + 1, 2)) {
            if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F')))
                return false;
        }
        i += 2;
    }
    return true;
}

bool isLowerHex(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto attempts = input.ConsumeIntegralInRange<std::int32_t>(0, INT32_MAX);
    const auto seconds = input.ConsumeIntegralInRange<std::int32_t>(0, INT32_MAX);
    const std::string name = input.ConsumeRemainingBytesAsString();

    const std::string body = requestBody(attempts, seconds, name, Secret);

    REQUIRE(!body.empty() && body.back() == '&');
    std::vector<std::string_view> fields;
    for (std::string_view rest = body; !rest.empty();) {
        const auto end = rest.find('&');
        REQUIRE(end != std::string_view::npos);
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    REQUIRE(fields.size() == 5);

    const char *const names[] = {"app", "versuche", "zeit", "username", "check"};
    std::string values[5];
    for (std::size_t i = 0; i < 5; ++i) {
        const auto equals = fields[i].find('=');
        REQUIRE(equals != std::string_view::npos && fields[i].substr(0, equals) == names[i]);
        const std::string_view encoded = fields[i].substr(equals + 1);
        REQUIRE(isStrictlyEncoded(encoded));
        const auto decoded = formDecode(encoded);
        REQUIRE(decoded.has_value());
        values[i] = *decoded;
    }
    REQUIRE(values[0] == "ZD_Duplora");
    REQUIRE(values[1] == std::to_string(attempts));
    REQUIRE(values[2] == std::to_string(seconds));
    REQUIRE(values[3] == name);
    REQUIRE(values[4].size() == 32 && isLowerHex(values[4]));
    return 0;
}
