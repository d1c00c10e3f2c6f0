#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An attribute as the service returns it.
KIV_RECORD(AttributeResponse,
    (name,     Name,     String)
    (value,    Value,    String)
    (category, Category, String))
// clang-format on

}  // namespace norvane::kiv::client::model
