#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An error that the service reports for a fulfillment.
KIV_RECORD(Error,
    (id,       Id,       String)
    (detail,   Detail,   String)
    (code,     Code,     String)
    (title,    Title,    String)
    (status,   Status,   String)
    (severity, Severity, int32_t)
    (category, Category, String))
// clang-format on

}  // namespace norvane::kiv::client::model
