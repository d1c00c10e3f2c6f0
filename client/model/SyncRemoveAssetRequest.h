#pragma once

#include "client/model/Record.h"
#include "client/model/RemoveRelationshipImplicitRequest.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An asset that a sync removes, and the types of relationship that go with it.
KIV_RECORD(SyncRemoveAssetRequest,
    (id,                  Id,                  String)
    (removeRelationships, RemoveRelationships, List<Shared<RemoveRelationshipImplicitRequest>>))
// clang-format on

}  // namespace norvane::kiv::client::model
