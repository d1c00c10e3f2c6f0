#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The outcome of finishing one binary's upload.
KIV_RECORD(BinaryUploadFinishResponseItem,
    (id,         Id,         String)
    (revisionId, RevisionId, String)
    (reason,     Reason,     String)
    (status,     Status,     String))
// clang-format on

}  // namespace norvane::kiv::client::model
