#pragma once

#include "client/model/Error.h"
#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A fulfillment as the service sees it. The status is the service's own text, such as "IN_PROGRESS".
KIV_RECORD(FulfillmentResponse,
    (id,          Id,          String)
    (status,      Status,      String)
    (createdDate, CreatedDate, DateTime)
    (revisionId,  RevisionId,  String)
    (errors,      Errors,      List<Shared<Error>>))
// clang-format on

}  // namespace norvane::kiv::client::model
