#pragma once

#include "client/model/AttributeRequest.h"
#include "client/model/ComponentsChangeSet.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An exchange to create, with its first attributes and components.
KIV_RECORD(CreateExchangeRequest,
    (type,       Type,       String)
    (attributes, Attributes, List<Shared<AttributeRequest>>)
    (components, Components, Shared<ComponentsChangeSet>))
// clang-format on

}  // namespace norvane::kiv::client::model
