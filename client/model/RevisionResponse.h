#pragma once

#include "client/model/AttributeResponse.h"
#include "client/model/AuditEntity.h"
#include "client/model/ChangeSet.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// One revision of an exchange's snapshot, and what it changed.
KIV_RECORD(RevisionResponse,
    (createdBy,           CreatedBy,           Shared<AuditEntity>)
    (lastModifiedBy,      LastModifiedBy,      Shared<AuditEntity>)
    (revisionId,          RevisionId,          String)
    (attributeChanged,    AttributeChanged,    bool)
    (attributeChangeSet,  AttributeChangeSet,  List<Shared<AttributeResponse>>)
    (resourceId,          ResourceId,          String)
    (changeTime,          ChangeTime,          DateTime)
    (componentChanged,    ComponentChanged,    bool)
    (componentChangeSet,  ComponentChangeSet,  Shared<ChangeSet>)
    (permissionChanged,   PermissionChanged,   bool)
    (permissionChangeSet, PermissionChangeSet, Shared<ChangeSet>)
    (status,              Status,              String))
// clang-format on

}  // namespace norvane::kiv::client::model
