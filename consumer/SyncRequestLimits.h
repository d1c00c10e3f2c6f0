#pragma once

#include <cstdint>
#include <limits>

namespace Vorn {

/// What one sync request may hold; anything, unless said otherwise.
struct SyncRequestLimits {
    std::uint64_t maximumBytes = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t maximumItems = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace Vorn
