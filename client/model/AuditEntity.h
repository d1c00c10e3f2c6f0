#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// Who created or last changed something, and when.
KIV_RECORD(AuditEntity,
    (userId,    UserId,    String)
    (serviceId, ServiceId, String)
    (date,      Date,      DateTime))
// clang-format on

}  // namespace norvane::kiv::client::model
