#pragma once

#include "client/model/PaginatedRecord.h"
#include "client/model/RelationshipResponse.h"

namespace norvane::kiv::client::model {

/// One page of an exchange's relationships.
KIV_PAGINATED_RECORD(PaginatedRelationshipResponse, RelationshipResponse)

}  // namespace norvane::kiv::client::model
