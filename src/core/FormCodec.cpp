/*
 * Encodes and decodes form data byte by byte, without regard to the text's character set.
 * decodeFormFields() cuts the body into pieces and hands each name and value to formDecode(), so
 * one bad escape rejects the whole body.
 */
#include "FormCodec.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isAsciiAlphanumeric(unsigned char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

} // namespace

std::string formEncode(std::string_view bytes)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // The unsigned value is needed for the shift below, since a plain char may be negative
        // from 0x80 up.
        const auto byte = static_cast<unsigned char>(c);
        if (isAsciiAlphanumeric(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0x0F];
        }
    }
    return encoded;
}

std::optional<std::string> formDecode(std::string_view encoded)
{
    std::string bytes;
    bytes.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c != '%') {
            bytes += c;
        } else {
            // An escape needs three characters counting the "%". As i is below the size, the
            // subtraction cannot wrap.
            if (encoded.size() - i < 3)
                return std::nullopt;
            const int high = hexValue(encoded[i + 1]);
            const int low = hexValue(encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own increment steps past the "%".
            i += 2;
        }
    }
    return bytes;
}

std::optional<std::vector<FormField>> decodeFormFields(std::string_view body)
{
    std::vector<FormField> fields;
    while (!body.empty()) {
        const auto end = body.find('&');
        const std::string_view piece = body.substr(0, end);
        // Only the view moves on, so piece still refers to valid characters. Without a "&" the
        // rest is taken and the loop ends.
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        if (piece.empty())
            continue;
        const auto equals = piece.find('=');
        // Splitting comes before decoding, so an escaped "&" or "=" stays data. Only the first "="
        // divides: "a=b=c" has the value "b=c".
        auto name = formDecode(piece.substr(0, equals));
        auto value = formDecode(equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1));
        if (!name || !value)
            return std::nullopt;
        fields.push_back({std::move(*name), std::move(*value)});
    }
    return fields;
}
