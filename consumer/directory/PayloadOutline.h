#pragma once

#include <cstddef>
#include <cstdint>

#include "consumer/directory/Files.h"

namespace Vorn {

/// What a run needs to know of the payload that a directory holds, found without building it into values.
struct PayloadOutline {
    std::size_t entries = 0;
    /// How many of the file's bytes go up to the end of its last entry; meaningless when it has none.
    std::uint64_t entriesEnd = 0;
};

/// What a payload that cannot be read whole, or is not JSON, fails with.
inline constexpr auto kPayloadUnreadable = "JSON parse failed!";

/// How many bytes of the file a thread takes at a time, give or take a line: large enough that a thread's
/// turn outweighs handing it the chunk, and small enough that each thread's buffer stays in its cache.
inline constexpr std::size_t kPayloadChunkBytes = std::size_t{1} << 16;

/// Checks the file whole and outlines it. The file is read in chunks that end with a line, several at once,
/// so that memory grows with the longest line of the file and not with the file.
///
/// The chunks are checked on as many threads as the machine has cores but one, which this starts and joins
/// before it returns, however it ends. Where the system starts fewer, the chunks are shared among those that
/// started, and where it starts none, the calling thread checks them alone.
///
/// Throws `std::system_error` with the system's reason for a file that cannot be read, `GeneralException`
/// "JSON parse failed!" for one that is not JSON, UTF-8 without a byte-order mark, or that changed while it
/// was read, and the JSON library's type error for JSON that is not an array.
PayloadOutline OutlinePayload(const OpenFile& file, std::size_t chunkBytes = kPayloadChunkBytes);

}  // namespace Vorn
