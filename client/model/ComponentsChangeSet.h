#pragma once

#include "client/model/Object.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The components to add to an asset or a relationship, to change and to remove, each by its key.
KIV_RECORD(ComponentsChangeSet,
    (insert, Insert, ObjectMap)
    (modify, Modify, ObjectMap)
    (remove, Remove, List<String>))
// clang-format on

}  // namespace norvane::kiv::client::model
