#pragma once

#include "client/model/AttributeRequest.h"
#include "client/model/ComponentsChangeSet.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A relationship that a sync modifies.
KIV_RECORD(SyncUpdateRelationshipRequest,
    (id,         Id,         String)
    (attributes, Attributes, List<Shared<AttributeRequest>>)
    (components, Components, Shared<ComponentsChangeSet>))
// clang-format on

}  // namespace norvane::kiv::client::model
