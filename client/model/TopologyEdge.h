#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A relationship in the graph of a closure.
KIV_RECORD(TopologyEdge,
    (relationshipId, RelationshipId, String)
    (fromNode,       FromNode,       String)
    (toNode,         ToNode,         String))
// clang-format on

}  // namespace norvane::kiv::client::model
