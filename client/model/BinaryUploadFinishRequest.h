#pragma once

#include "client/model/BinaryUploadFinishRequestItem.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The binaries whose upload is complete.
KIV_RECORD(BinaryUploadFinishRequest,
    (binaries, Binaries, List<Shared<BinaryUploadFinishRequestItem>>))
// clang-format on

}  // namespace norvane::kiv::client::model
