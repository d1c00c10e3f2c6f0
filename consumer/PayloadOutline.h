#pragma once

#include <cstddef>
#include <cstdint>

#include "consumer/Files.h"

namespace Vorn {

/// What a run needs to know of the payload that a directory holds, found without building it into values:
/// the file is read as a stream and checked whole, in memory that does not grow with it.
struct PayloadOutline {
    std::size_t entries = 0;
    /// How many of the file's bytes go up to the end of its last entry; meaningless when it has none.
    std::uint64_t entriesEnd = 0;
};

/// Throws `GeneralException` "JSON parse failed!" for a file that cannot be read whole or is not JSON, UTF-8
/// without a byte-order mark, and the JSON library's type error for JSON that is not an array.
PayloadOutline OutlinePayload(const OpenFile& file);

}  // namespace Vorn
