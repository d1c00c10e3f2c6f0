#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The assets to fetch in one call.
KIV_RECORD(GetBulkAssetsRequest,
    (assetIds, AssetIds, List<String>))
// clang-format on

}  // namespace norvane::kiv::client::model
