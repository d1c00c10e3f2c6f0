#pragma once

#include "client/model/AssetResponse.h"
#include "client/model/PaginatedRecord.h"

namespace norvane::kiv::client::model {

/// One page of an exchange's assets.
KIV_PAGINATED_RECORD(PaginatedAssetResponse, AssetResponse)

}  // namespace norvane::kiv::client::model
