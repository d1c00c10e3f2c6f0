#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "consumer/directory/Files.h"

// The recovery of a directory from a run that was cut off while it committed, as the undo that it left tells
// (see `PayloadUndo`). It reads and writes only through the held directory, and says what it cannot do with
// the texts of `RunFiles.h`.

namespace Vorn {

/// Takes back the payload of a run that was cut off before its snapshot took its name, where an undo tells
/// of one, and removes the undo. Fails, changing neither the payload nor the binaries, where the undo is
/// refused or what it tells of cannot be read; where `tellsCauses`, the message names the file and the
/// system's reason. The holder of a directory calls it before it reads anything there.
void TakeBackCutOffRun(const OutputDirectory& directory, bool tellsCauses);

/// Gives the directory the earlier payload, the first `kept` bytes of the open payload and `rest`, in place
/// of it; without a rest, removes the open payload. The reason where it cannot.
[[nodiscard]] std::error_code WriteBack(const OutputDirectory& directory, const OpenFile& payload,
                                        std::uint64_t kept, const std::optional<std::string>& rest);

}  // namespace Vorn
