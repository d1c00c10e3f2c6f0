#pragma once

#include "client/model/AttributeRequest.h"
#include "client/model/ComponentsChangeSet.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An asset that a sync modifies. Its id is the custom id it was created with.
KIV_RECORD(SyncUpdateAssetRequest,
    (id,                    Id,                    String)
    (attributes,            Attributes,            List<Shared<AttributeRequest>>)
    (components,            Components,            Shared<ComponentsChangeSet>)
    (externalComponentHash, ExternalComponentHash, String))
// clang-format on

}  // namespace norvane::kiv::client::model
