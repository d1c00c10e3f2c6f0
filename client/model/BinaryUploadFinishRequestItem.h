#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A binary whose parts have all been uploaded.
KIV_RECORD(BinaryUploadFinishRequestItem,
    (id,         Id,         String)
    (revisionId, RevisionId, String))
// clang-format on

}  // namespace norvane::kiv::client::model
