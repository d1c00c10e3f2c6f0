#pragma once

#include "client/model/Record.h"
#include "client/model/TopologyEdge.h"
#include "client/model/TopologyNode.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The graph of one page of a closure.
KIV_RECORD(Topology,
    (nodes, Nodes, List<Shared<TopologyNode>>)
    (edges, Edges, List<Shared<TopologyEdge>>))
// clang-format on

}  // namespace norvane::kiv::client::model
