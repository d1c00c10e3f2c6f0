#pragma once

#include "client/model/PropertySetSchema.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The schemas that one sync call publishes.
KIV_RECORD(SyncSchemaRequest,
    (insert, Insert, List<Shared<PropertySetSchema>>))
// clang-format on

}  // namespace norvane::kiv::client::model
