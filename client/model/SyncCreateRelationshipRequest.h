#pragma once

#include "client/model/AttributeRequest.h"
#include "client/model/ComponentsChangeSet.h"
#include "client/model/Record.h"
#include "client/model/TypedRelation.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A relationship that a sync creates.
KIV_RECORD(SyncCreateRelationshipRequest,
    (from,       From,       Shared<TypedRelation>)
    (to,         To,         Shared<TypedRelation>)
    (type,       Type,       String)
    (components, Components, Shared<ComponentsChangeSet>)
    (attributes, Attributes, List<Shared<AttributeRequest>>))
// clang-format on

}  // namespace norvane::kiv::client::model
