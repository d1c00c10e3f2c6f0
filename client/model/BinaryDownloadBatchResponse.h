#pragma once

#include "client/model/BinaryDownloadResponseItem.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The download URLs, one item for each binary asked for.
KIV_RECORD(BinaryDownloadBatchResponse,
    (binaries, Binaries, List<Shared<BinaryDownloadResponseItem>>))
// clang-format on

}  // namespace norvane::kiv::client::model
