#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A URL from which assets or relationships can be synchronised.
KIV_RECORD(SyncUrlResponse,
    (url, Url, String))
// clang-format on

}  // namespace norvane::kiv::client::model
