#pragma once

#include "client/model/AttributeRequest.h"
#include "client/model/ComponentsChangeSet.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An asset that a sync creates.
KIV_RECORD(SyncCreateAssetRequest,
    (tempId,                TempId,                String)
    (customId,              CustomId,              String)
    (type,                  Type,                  String)
    (attributes,            Attributes,            List<Shared<AttributeRequest>>)
    (components,            Components,            Shared<ComponentsChangeSet>)
    (externalComponentHash, ExternalComponentHash, String))
// clang-format on

}  // namespace norvane::kiv::client::model
