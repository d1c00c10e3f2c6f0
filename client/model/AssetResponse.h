#pragma once

#include "client/model/AttributeEntityResponse.h"
#include "client/model/AuditEntity.h"
#include "client/model/ComponentEntityResponse.h"
#include "client/model/Entity.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An asset as the service returns it. Its space is the exchange that holds it.
KIV_RECORD(AssetResponse,
    (createdBy,             CreatedBy,             Shared<AuditEntity>)
    (lastModifiedBy,        LastModifiedBy,        Shared<AuditEntity>)
    (id,                    Id,                    String)
    (revisionId,            RevisionId,            String)
    (type,                  Type,                  String)
    (space,                 Space,                 Shared<Entity>)
    (attributes,            Attributes,            Shared<AttributeEntityResponse>)
    (components,            Components,            Shared<ComponentEntityResponse>)
    (externalComponentHash, ExternalComponentHash, String)
    (operation,             Operation,             String))
// clang-format on

}  // namespace norvane::kiv::client::model
