#pragma once

#include "client/model/Record.h"
#include "client/model/SyncAssetRequest.h"
#include "client/model/SyncRelationshipRequest.h"
#include "client/model/SyncSchemaRequest.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The body of one sync call. At most one of a fulfillment's requests names the root asset.
KIV_RECORD(FulfillmentSyncRequest,
    (root,          Root,          String)
    (schemas,       Schemas,       Shared<SyncSchemaRequest>)
    (assets,        Assets,        Shared<SyncAssetRequest>)
    (relationships, Relationships, Shared<SyncRelationshipRequest>))
// clang-format on

}  // namespace norvane::kiv::client::model
