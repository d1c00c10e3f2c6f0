#pragma once

#include "client/model/Record.h"
#include "client/model/Relation.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A relationship that a sync removes.
KIV_RECORD(SyncRemoveRelationshipRequest,
    (id,   Id,   String)
    (from, From, Shared<Relation>)
    (to,   To,   Shared<Relation>))
// clang-format on

}  // namespace norvane::kiv::client::model
