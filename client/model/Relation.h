#pragma once

#include "client/model/Entity.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// One end of a relationship that exists.
KIV_RECORD(Relation,
    (asset,    Asset,    Shared<Entity>)
    (snapshot, Snapshot, Shared<Entity>))
// clang-format on

}  // namespace norvane::kiv::client::model
