#pragma once

#include <chrono>
#include <cstdint>

#include "host/api/Export.h"
#include "host/kiv_util/KivTaskResult.h"

namespace Vorn {

/// Whether another attempt could end otherwise: not after success, cancellation, a redirect, or a refusal of
/// the request itself, which is any 4xx but 401, 408 and 429.
VORN_KIV_UTIL_API bool IsWorthRetrying(const KivTaskResult& result);

/// The wait between attempts. It doubles with each, and is spread by a quarter either way so that tasks which
/// failed together do not return together.
struct VORN_KIV_UTIL_API BackOff {
    std::chrono::milliseconds first{200};
    std::chrono::milliseconds longest{30'000};

    /// Attempts count from 1.
    std::chrono::milliseconds After(std::uint64_t attempt) const;
};

}  // namespace Vorn
