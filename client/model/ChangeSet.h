#pragma once

#include "client/model/Object.h"
#include "client/model/Record.h"
#include "client/model/SplitTypeId.h"

namespace norvane::kiv::client::model {

// clang-format off
/// What a revision changed in the components or the permissions of a snapshot.
KIV_RECORD(ChangeSet,
    (null,                   Null,                   bool)
    (removedPropertiesPaths, RemovedPropertiesPaths, List<String>)
    (splitTypeId,            SplitTypeId,            Shared<SplitTypeId>)
    (fullPath,               FullPath,               Shared<Object>)
    (operation,              Operation,              String))
// clang-format on

}  // namespace norvane::kiv::client::model
