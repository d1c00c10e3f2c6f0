#pragma once

#include "client/model/AssetResponse.h"
#include "client/model/Pagination.h"
#include "client/model/Record.h"
#include "client/model/RelationshipResponse.h"
#include "client/model/Topology.h"

namespace norvane::kiv::client::model {

// clang-format off
/// One page of a closure.
KIV_RECORD(GetAssetsClosureResponse,
    (topology,        Topology,        Shared<Topology>)
    (relationships,   Relationships,   List<Shared<RelationshipResponse>>)
    (assets,          Assets,          List<Shared<AssetResponse>>)
    (traversedLevels, TraversedLevels, int32_t)
    (pagination,      Pagination,      Shared<Pagination>))
// clang-format on

}  // namespace norvane::kiv::client::model
