#pragma once

#include "client/model/Object.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// Names an asset, a snapshot or an exchange.
KIV_RECORD(Entity,
    (id,   Id,   String)
    (type, Type, String)
    (url,  Url,  String)
    (data, Data, Shared<Object>))
// clang-format on

}  // namespace norvane::kiv::client::model
