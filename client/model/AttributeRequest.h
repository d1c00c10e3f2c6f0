#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An attribute that a sync gives to an asset or a relationship.
KIV_RECORD(AttributeRequest,
    (name,      Name,      String)
    (value,     Value,     String)
    (type,      Type,      String)
    (category,  Category,  String)
    (operation, Operation, String))
// clang-format on

}  // namespace norvane::kiv::client::model
