#pragma once

#include <cstdint>

namespace Vorn {

struct BinaryUploadSettings {
    /// The smallest part, except the last of a binary.
    std::uint64_t MinimumPartBytes = 0x500000;
    std::uint64_t MaximumParts = 500;
    /// Binaries in one request for upload URLs.
    std::uint64_t BatchSize = 25;
    /// Binaries in one finish request.
    std::uint64_t FinishBatchSize = 25;
    /// Counted passes of one binary; see `MultiPartBinaryUploadData::CanRetry`.
    std::uint64_t MaximumAttempts = 3;
    std::uint64_t MaximumPackBytes = 100'000'000;
    /// How long upload URLs count as valid, from the answer that gave them.
    std::int32_t UrlLifetimeSeconds = 59;
};

}  // namespace Vorn
