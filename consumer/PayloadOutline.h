#pragma once

#include <cstddef>
#include <cstdint>

#include "consumer/Files.h"

namespace Vorn {

/// What a run needs to know of the payload that a directory holds, found without building it into values.
struct PayloadOutline {
    std::size_t entries = 0;
    /// How many of the file's bytes go up to the end of its last entry; meaningless when it has none.
    std::uint64_t entriesEnd = 0;
};

/// How many bytes of the file a thread takes at a time, give or take a line. On fifteen cores, chunks of
/// 64 KB to 256 KB check a payload of 164 MB alike, in 0.043 s, while 32 KB and 1 MB take longer.
inline constexpr std::size_t kPayloadChunkBytes = std::size_t{1} << 16;

/// Checks the file whole and outlines it. The file is read in chunks that end with a line, several at once,
/// so that memory grows with the longest line of the file and not with the file.
///
/// Throws `GeneralException` "JSON parse failed!" for a file that cannot be read whole or is not JSON, UTF-8
/// without a byte-order mark, and the JSON library's type error for JSON that is not an array.
PayloadOutline OutlinePayload(const OpenFile& file, std::size_t chunkBytes = kPayloadChunkBytes);

}  // namespace Vorn
