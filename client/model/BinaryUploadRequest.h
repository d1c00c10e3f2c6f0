#pragma once

#include "client/model/BinaryUploadRequestItem.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The binaries to allocate. The answer lists them in the same order.
KIV_RECORD(BinaryUploadRequest,
    (binaries, Binaries, List<Shared<BinaryUploadRequestItem>>))
// clang-format on

}  // namespace norvane::kiv::client::model
