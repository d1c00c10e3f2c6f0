#pragma once

#include "client/model/AssetResponse.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The assets that a bulk query found, and the errors it met.
KIV_RECORD(GetBulkAssetsResponse,
    (results, Results, List<Shared<AssetResponse>>)
    (errors,  Errors,  List<String>))
// clang-format on

}  // namespace norvane::kiv::client::model
