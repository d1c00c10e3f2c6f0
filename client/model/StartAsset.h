#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An asset at which a closure starts.
KIV_RECORD(StartAsset,
    (assetId, AssetId, String))
// clang-format on

}  // namespace norvane::kiv::client::model
