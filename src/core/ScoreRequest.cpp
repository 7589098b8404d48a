/*
 * Builds a score submission from the inside out: the check value from the result and the secret,
 * the form body around it, then the headers, which depend on the body's size.
 * ScoreRequest::bytes() finally joins the stored parts into one string. The secret enters the
 * request only through the digest.
 */
#include "ScoreRequest.h"

#include "FormCodec.h"
#include "MD5.h"
#include "ScoreWire.h"

#include <stdexcept>
#include <utility>

namespace {

// The text of a whole number >= 0: plain decimal digits, no sign, no leading zeros.
std::string decimalText(std::int32_t value, const char *what)
{
    // Both the check value and the form fields go through here, so the digits that are digested
    // are the digits sent.
    if (value < 0)
        throw std::invalid_argument(std::string(what) + " must not be negative");
    return std::to_string(value);
}

} // namespace

// The result holds the secret in plain text, so it must not reach a log or the wire.
std::string checkInput(std::int32_t attempts, std::int32_t seconds, std::string_view secret)
{
    return decimalText(attempts, "attempts") + "-" + decimalText(seconds, "seconds") + "-" + std::string(secret);
}

std::string checkValue(std::int32_t attempts, std::int32_t seconds, std::string_view secret)
{
    return digestHex(TextDigest(checkInput(attempts, seconds, secret)));
}

std::string requestBody(std::int32_t attempts, std::int32_t seconds, std::string_view nameCp1252,
                        std::string_view secret)
{
    using duplora::ScoreFields;
    const std::pair<std::string_view, std::string> fields[] = {
        {ScoreFields.app, std::string(duplora::ScoreAppName)},
        {ScoreFields.attempts, decimalText(attempts, "attempts")},
        {ScoreFields.seconds, decimalText(seconds, "seconds")},
        {ScoreFields.name, std::string(nameCp1252)},
        {ScoreFields.check, checkValue(attempts, seconds, secret)},
    };
    std::string body;
    for (const auto &[name, value] : fields) {
        body += name;
        body += '=';
        // Only values are encoded; the field names go out as they stand. The "&" follows the last
        // field too.
        body += formEncode(value);
        body += '&';
    }
    return body;
}

ScoreRequest scoreRequest(const ScoreAddress &address, std::int32_t attempts, std::int32_t seconds,
                          std::string_view nameCp1252, std::string_view secret)
{
    ScoreRequest request;
    // The path ends with "/", so the script's name is simply appended.
    request.target = address.path + std::string(duplora::ScorePostScript);
    // Must precede the headers: Content-Length is the size of the encoded body, which can exceed
    // that of the raw values.
    request.body = requestBody(attempts, seconds, nameCp1252, secret);
    std::string host = address.host;
    if (address.port != 80) {
        // Two appends: GCC 12 at -O3 misreads `":" + std::string` as an overlapping copy (-Wrestrict).
        host += ':';
        host += std::to_string(address.port);
    }
    request.headers = {
        {"Connection", "keep-alive"},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Content-Length", std::to_string(request.body.size())},
        {"Host", std::move(host)},
        {"Accept", "text/html, */*"},
        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
    };
    return request;
}

// Adds no checks and computes nothing anew: if body is changed after scoreRequest(),
// Content-Length no longer fits.
std::string ScoreRequest::bytes() const
{
    std::string bytes = "POST " + target + " HTTP/1.0\r\n";
    for (const auto &[name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    return bytes + "\r\n" + body;
}
