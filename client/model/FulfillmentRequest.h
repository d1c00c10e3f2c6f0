#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// What a caller may say about a fulfillment when starting it.
KIV_RECORD(FulfillmentRequest,
    (sourceFileVersionUrn, SourceFileVersionUrn, String)
    (executionOrder,       ExecutionOrder,       String))
// clang-format on

}  // namespace norvane::kiv::client::model
