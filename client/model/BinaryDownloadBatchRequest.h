#pragma once

#include "client/model/BinaryDownloadRequestItem.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The binaries whose download URLs are wanted.
KIV_RECORD(BinaryDownloadBatchRequest,
    (binaries, Binaries, List<Shared<BinaryDownloadRequestItem>>))
// clang-format on

}  // namespace norvane::kiv::client::model
