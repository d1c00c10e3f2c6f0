#pragma once

#include "client/model/BinaryUploadFinishResponseItem.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The outcome of finishing uploads, binary by binary.
KIV_RECORD(BinaryUploadFinishResponse,
    (binaries, Binaries, List<Shared<BinaryUploadFinishResponseItem>>))
// clang-format on

}  // namespace norvane::kiv::client::model
