/*
 * Hashes a page's text into its entity tag and looks for a tag in the list a client sends as
 * If-None-Match.
 */
#include "RenderedPage.h"
#include "HeaderValue.h"

#include <cstdint>
#include <cstdio>

namespace duplora::scores {

namespace {

// FNV-1a, 64 bits: the tag only has to change when the text does.
std::uint64_t fingerprint(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

std::shared_ptr<const RenderedPage> renderedPage(std::string body)
{
    // Two quotes, 16 digits and the terminating null need 19 bytes. The tag must be made before
    // the body is moved away.
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(fingerprint(body)));
    return std::make_shared<const RenderedPage>(RenderedPage{std::move(body), tag});
}

bool etagMatches(std::string_view ifNoneMatch, std::string_view etag)
{
    while (!ifNoneMatch.empty()) {
        const auto comma = ifNoneMatch.find(',');
        std::string_view candidate = headerValue(ifNoneMatch.substr(0, comma));
        // Without another comma the list becomes empty, which ends the loop after this candidate;
        // an empty header value therefore matches nothing.
        ifNoneMatch = comma == std::string_view::npos ? std::string_view() : ifNoneMatch.substr(comma + 1);
        if (candidate == "*")
            return true;
        if (candidate.starts_with("W/"))
            candidate.remove_prefix(2);
        if (candidate == etag)
            return true;
    }
    return false;
}

} // namespace duplora::scores
