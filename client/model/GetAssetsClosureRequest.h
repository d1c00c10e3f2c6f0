#pragma once

#include "client/model/Record.h"
#include "client/model/RelationshipFilter.h"
#include "client/model/StartAsset.h"

namespace norvane::kiv::client::model {

// clang-format off
/// Asks for the first page of the closure of some assets.
KIV_RECORD(GetAssetsClosureRequest,
    (startAssets,         StartAssets,         List<Shared<StartAsset>>)
    (relationshipFilters, RelationshipFilters, List<Shared<RelationshipFilter>>)
    (include,             Include,             List<String>))
// clang-format on

}  // namespace norvane::kiv::client::model
