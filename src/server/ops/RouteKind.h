#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace duplora::scores {

// Which kind of request a latency belongs to: the label of its histogram in
// the metrics, set by whoever answers the request.
enum class Route { post, page, api, other, count_ };

inline constexpr std::array<std::string_view, static_cast<std::size_t>(Route::count_)> RouteNames = {
    "post", "page", "api", "other"};

} // namespace duplora::scores
