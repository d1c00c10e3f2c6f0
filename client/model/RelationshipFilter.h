#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// Narrows the relationships that a closure follows.
KIV_RECORD(RelationshipFilter,
    (direction, Direction, String))
// clang-format on

}  // namespace norvane::kiv::client::model
