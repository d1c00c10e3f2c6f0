#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A type of relationship that goes with a removed asset, and whether the assets it leads to go as well.
KIV_RECORD(RemoveRelationshipImplicitRequest,
    (type,         Type,         String)
    (removeAssets, RemoveAssets, bool))
// clang-format on

}  // namespace norvane::kiv::client::model
