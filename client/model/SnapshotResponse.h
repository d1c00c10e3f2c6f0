#pragma once

#include "client/model/AttributeResponse.h"
#include "client/model/AuditEntity.h"
#include "client/model/ComponentEntityResponse.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The snapshot of an exchange.
KIV_RECORD(SnapshotResponse,
    (createdBy,      CreatedBy,      Shared<AuditEntity>)
    (lastModifiedBy, LastModifiedBy, Shared<AuditEntity>)
    (id,             Id,             String)
    (type,           Type,           String)
    (attributes,     Attributes,     Shared<AttributeResponse>)
    (components,     Components,     Shared<ComponentEntityResponse>)
    (revisionId,     RevisionId,     String)
    (deleted,        Deleted,        bool))
// clang-format on

}  // namespace norvane::kiv::client::model
