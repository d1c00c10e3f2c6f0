#pragma once

#include "client/model/PaginatedRecord.h"
#include "client/model/SpaceResponse.h"

namespace norvane::kiv::client::model {

/// One page of exchanges.
KIV_PAGINATED_RECORD(PaginatedSpaceResponse, SpaceResponse)

}  // namespace norvane::kiv::client::model
