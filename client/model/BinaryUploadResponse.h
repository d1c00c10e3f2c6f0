#pragma once

#include "client/model/BinaryUploadResponseItem.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The allocated binaries, in the order of the request.
KIV_RECORD(BinaryUploadResponse,
    (binaries, Binaries, List<Shared<BinaryUploadResponseItem>>))
// clang-format on

}  // namespace norvane::kiv::client::model
