#pragma once

#include "client/model/PaginatedRecord.h"
#include "client/model/SyncUrlResponse.h"

namespace norvane::kiv::client::model {

/// One page of sync URLs.
KIV_PAGINATED_RECORD(PaginatedSyncUrlResponse, SyncUrlResponse)

}  // namespace norvane::kiv::client::model
