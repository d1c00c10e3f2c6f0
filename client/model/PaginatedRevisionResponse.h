#pragma once

#include "client/model/PaginatedRecord.h"
#include "client/model/RevisionResponse.h"

namespace norvane::kiv::client::model {

/// One page of a snapshot's revisions.
KIV_PAGINATED_RECORD(PaginatedRevisionResponse, RevisionResponse)

}  // namespace norvane::kiv::client::model
