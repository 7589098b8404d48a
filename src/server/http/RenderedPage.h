#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace duplora::scores {

// A page or JSON text as it is served, with its entity tag, made once when the
// text is rendered so that a request costs no hashing.
struct RenderedPage {
    std::string body;
    std::string etag;  // a strong validator: "\"" + 16 hex digits + "\""
};

std::shared_ptr<const RenderedPage> renderedPage(std::string body);

// True when an If-None-Match value names `etag` (or is "*"). Weak validators
// match too, as RFC 9110 asks for this header.
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

} // namespace duplora::scores
