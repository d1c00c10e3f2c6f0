#pragma once

#include "client/model/Record.h"
#include "client/model/SyncCreateAssetRequest.h"
#include "client/model/SyncRemoveAssetRequest.h"
#include "client/model/SyncUpdateAssetRequest.h"

namespace norvane::kiv::client::model {

// clang-format off
/// What one sync call does to assets.
KIV_RECORD(SyncAssetRequest,
    (insert, Insert, List<Shared<SyncCreateAssetRequest>>)
    (modify, Modify, List<Shared<SyncUpdateAssetRequest>>)
    (remove, Remove, List<Shared<SyncRemoveAssetRequest>>))
// clang-format on

}  // namespace norvane::kiv::client::model
