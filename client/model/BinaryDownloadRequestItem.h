#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A binary whose download URL is wanted.
KIV_RECORD(BinaryDownloadRequestItem,
    (id,                 Id,                 String)
    (revisionId,         RevisionId,         String)
    (contentType,        ContentType,        String)
    (contentDisposition, ContentDisposition, String))
// clang-format on

}  // namespace norvane::kiv::client::model
