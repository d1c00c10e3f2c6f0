#pragma once

#include <memory>

#include "workflow/BinaryUpload.h"
#include "workflow/ServiceOperations.h"

// The service operations that upload binaries. The first two must run in a task group, where they queue what
// follows from them: a batch leads to its parts, and a binary's last part to a finish request or to another
// pass.

namespace Vorn {

/// Asks for the upload URLs. No binary is touched unless the whole answer is usable.
KivTask InitiateBatchUpload(const TaskCreationHelper& helper, const std::shared_ptr<BinaryBatch>& batch,
                            const SharedExchange& exchange, const SharedFulfillment& fulfillment);

/// Once the deadline has passed the part is not sent, or its refusal is no failure: it waits for new URLs.
KivTask UploadBinaryPart(const TaskCreationHelper& helper, const SharedExchange& exchange,
                         const SharedFulfillment& fulfillment,
                         const std::shared_ptr<MultiPartBinaryUploadData>& binary, std::size_t part,
                         KivTask::Clock::time_point urlDeadline);

KivTask FinishBinaryUploads(const TaskCreationHelper& helper, const SharedExchange& exchange,
                            const SharedFulfillment& fulfillment,
                            const std::shared_ptr<model::BinaryUploadFinishRequest>& request);

}  // namespace Vorn
