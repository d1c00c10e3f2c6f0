#pragma once

#include "client/model/AttributeResponse.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The attributes of an asset or an exchange.
KIV_RECORD(AttributeEntityResponse,
    (id,   Id,   String)
    (url,  Url,  String)
    (data, Data, List<Shared<AttributeResponse>>))
// clang-format on

}  // namespace norvane::kiv::client::model
