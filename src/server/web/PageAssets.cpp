/*
 * Finds an embedded asset by exact name and builds its versioned link.
 */
#include "PageAssets.h"

#include <cassert>

namespace duplora::scores {

const PageAsset *findPageAsset(std::string_view name)
{
    for (const PageAsset &asset : PageAssets) {
        if (asset.name == name)
            return &asset;
    }
    return nullptr;
}

std::string pageAssetLink(std::string_view name)
{
    const PageAsset *asset = findPageAsset(name);
    assert(asset);
    // With asserts compiled out, an unknown name yields a link ending in "?v=".
    return "static/" + std::string(name) + "?v=" + std::string(asset ? asset->version : "");
}

} // namespace duplora::scores
