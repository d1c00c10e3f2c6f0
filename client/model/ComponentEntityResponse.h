#pragma once

#include "client/model/ComponentsChangeSet.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The components of something stored, in the form of a change set.
KIV_RECORD(ComponentEntityResponse,
    (id,   Id,   String)
    (url,  Url,  String)
    (data, Data, Shared<ComponentsChangeSet>))
// clang-format on

}  // namespace norvane::kiv::client::model
