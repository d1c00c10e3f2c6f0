#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// An allocated binary, with its upload URLs in the order of its parts.
KIV_RECORD(BinaryUploadResponseItem,
    (id,           Id,           String)
    (revisionId,   RevisionId,   String)
    (uploadStatus, UploadStatus, String)
    (uploadUrls,   UploadUrls,   List<String>)
    (reason,       Reason,       String)
    (status,       Status,       String))
// clang-format on

}  // namespace norvane::kiv::client::model
