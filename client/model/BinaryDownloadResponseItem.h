#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A stored binary, with the signed URL to fetch it from.
KIV_RECORD(BinaryDownloadResponseItem,
    (id,          Id,          String)
    (revisionId,  RevisionId,  String)
    (downloadUrl, DownloadUrl, String)
    (status,      Status,      String)
    (reason,      Reason,      String))
// clang-format on

}  // namespace norvane::kiv::client::model
