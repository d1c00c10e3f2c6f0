#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// One of the types in the "oneOf" list of a schema property.
KIV_RECORD(OneOfEntry,
    (typeid, Typeid, String))
// clang-format on

}  // namespace norvane::kiv::client::model
