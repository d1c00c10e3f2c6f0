#pragma once

#include "client/model/AttributeResponse.h"
#include "client/model/AuditEntity.h"
#include "client/model/ComponentEntityResponse.h"
#include "client/model/Record.h"
#include "client/model/Relation.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A relationship as the service returns it. Unlike an asset's, its "attributes" is a single attribute.
KIV_RECORD(RelationshipResponse,
    (createdBy,      CreatedBy,      Shared<AuditEntity>)
    (lastModifiedBy, LastModifiedBy, Shared<AuditEntity>)
    (id,             Id,             String)
    (type,           Type,           String)
    (from,           From,           Shared<Relation>)
    (to,             To,             Shared<Relation>)
    (category,       Category,       String)
    (revisionId,     RevisionId,     String)
    (operation,      Operation,      String)
    (attributes,     Attributes,     Shared<AttributeResponse>)
    (components,     Components,     Shared<ComponentEntityResponse>))
// clang-format on

}  // namespace norvane::kiv::client::model
