#pragma once

#include "client/model/AttributeEntityResponse.h"
#include "client/model/AuditEntity.h"
#include "client/model/ComponentEntityResponse.h"
#include "client/model/Record.h"
#include "client/model/ZorbCollectionResponse.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An exchange as the service returns it after creating it.
KIV_RECORD(SpaceResponseSchema,
    (createdBy,      CreatedBy,      Shared<AuditEntity>)
    (lastModifiedBy, LastModifiedBy, Shared<AuditEntity>)
    (id,             Id,             String)
    (collection,     Collection,     Shared<ZorbCollectionResponse>)
    (type,           Type,           String)
    (attributes,     Attributes,     Shared<AttributeEntityResponse>)
    (components,     Components,     Shared<ComponentEntityResponse>)
    (revisionId,     RevisionId,     String))
// clang-format on

}  // namespace norvane::kiv::client::model
