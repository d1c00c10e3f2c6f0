#pragma once

#include "client/model/Entity.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// One end of a relationship that a sync creates.
KIV_RECORD(TypedRelation,
    (asset,    Asset,    Shared<Entity>)
    (snapshot, Snapshot, Shared<Entity>)
    (pinned,   Pinned,   bool))
// clang-format on

}  // namespace norvane::kiv::client::model
