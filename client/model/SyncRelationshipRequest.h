#pragma once

#include "client/model/Record.h"
#include "client/model/SyncCreateRelationshipRequest.h"
#include "client/model/SyncRemoveRelationshipRequest.h"
#include "client/model/SyncUpdateRelationshipRequest.h"

namespace norvane::kiv::client::model {

// clang-format off
/// What one sync call does to relationships.
KIV_RECORD(SyncRelationshipRequest,
    (insert, Insert, List<Shared<SyncCreateRelationshipRequest>>)
    (modify, Modify, List<Shared<SyncUpdateRelationshipRequest>>)
    (remove, Remove, List<Shared<SyncRemoveRelationshipRequest>>))
// clang-format on

}  // namespace norvane::kiv::client::model
