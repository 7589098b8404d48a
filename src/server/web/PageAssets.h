#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace duplora::scores {

// What the pages link to (logo, card back, favicon, style sheet), built into
// the program from assets/ and page.css (tools/embed-page-assets) and served
// from memory at <base>static/NAME. A page links each with ?v=VERSION, a hash of its bytes,
// so that browsers may keep it for a long time and still see a new one.
struct PageAsset {
    std::string_view name;         // "logo@2x.jpg"
    std::string_view contentType;  // "image/jpeg"
    std::string_view bytes;
    std::string_view version;      // 16 hex digits of its SHA-256
};

constexpr std::size_t PageAssetCount = 7;
extern const std::array<PageAsset, PageAssetCount> PageAssets;

// nullptr when there is none of that name.
const PageAsset *findPageAsset(std::string_view name);

// "static/logo.jpg?v=0123456789abcdef", relative to the base path; the name
// must be one of PageAssets.
std::string pageAssetLink(std::string_view name);

} // namespace duplora::scores
