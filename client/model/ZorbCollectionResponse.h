#pragma once

#include "client/model/AttributeResponse.h"
#include "client/model/AuditEntity.h"
#include "client/model/ComponentEntityResponse.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The collection that holds an exchange.
KIV_RECORD(ZorbCollectionResponse,
    (createdBy,      CreatedBy,      Shared<AuditEntity>)
    (lastModifiedBy, LastModifiedBy, Shared<AuditEntity>)
    (id,             Id,             String)
    (revisionId,     RevisionId,     String)
    (attributes,     Attributes,     Shared<AttributeResponse>)
    (components,     Components,     Shared<ComponentEntityResponse>))
// clang-format on

}  // namespace norvane::kiv::client::model
