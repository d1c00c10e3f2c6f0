#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A binary for the service to allocate, if asked with one upload URL for each of its parts.
KIV_RECORD(BinaryUploadRequestItem,
    (id,               Id,               String)
    (revisionId,       RevisionId,       String)
    (type,             Type,             String)
    (includeUploadUrl, IncludeUploadUrl, bool)
    (parts,            Parts,            int32_t))
// clang-format on

}  // namespace norvane::kiv::client::model
