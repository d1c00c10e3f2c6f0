#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An asset in the graph of a closure. The service sends "excluded" as text.
KIV_RECORD(TopologyNode,
    (assetId,           AssetId,           String)
    (assetType,         AssetType,         String)
    (snapshotContextId, SnapshotContextId, String)
    (excluded,          Excluded,          String)
    (assetInSnapshot,   AssetInSnapshot,   bool))
// clang-format on

}  // namespace norvane::kiv::client::model
