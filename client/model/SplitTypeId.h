#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The kind of property that a revision's change set is about.
KIV_RECORD(SplitTypeId,
    (mapOrArray, MapOrArray, bool)
    (array,      Array,      bool)
    (rEnum,      REnum,      bool, "enum")
    (single,     Single,     bool)
    (map,        Map,        bool))
// clang-format on

}  // namespace norvane::kiv::client::model
