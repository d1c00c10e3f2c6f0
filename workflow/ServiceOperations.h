#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "client/model/FulfillmentRequest.h"
#include "client/model/FulfillmentSyncRequest.h"
#include "host/kiv_util/TaskCreationHelper.h"
#include "workflow/KivFulfillmentData.h"
#include "workflow/RelationshipClosure.h"

// The calls to the service and to storage, each as a task of the host; those that upload binaries are in
// UploadOperations.h. A task shares its arguments until it ends, and writes what the answer yields into them.
// The helper must outlive it. A required argument that is missing throws `GeneralException` "Invalid Kiv
// Data".

namespace Vorn {

using SharedExchange = std::shared_ptr<const KivExchangeData>;
using SharedFulfillment = std::shared_ptr<const KivFulfillmentData>;

/// `request` may be null.
KivTask CreateFulfillment(const TaskCreationHelper& helper,
                          const std::shared_ptr<KivFulfillmentData>& fulfillment,
                          const SharedExchange& exchange,
                          const std::shared_ptr<model::FulfillmentRequest>& request);
KivTask CheckFulfillmentStatus(const TaskCreationHelper& helper,
                               const std::shared_ptr<KivFulfillmentData>& fulfillment,
                               const utility::string_t& id, const SharedExchange& exchange);
KivTask FinishFulfillment(const TaskCreationHelper& helper,
                          const std::shared_ptr<KivFulfillmentData>& fulfillment, const utility::string_t& id,
                          const SharedExchange& exchange);
/// Success leaves the record `Finished`.
KivTask DiscardFulfillment(const TaskCreationHelper& helper,
                           const std::shared_ptr<KivFulfillmentData>& fulfillment,
                           const utility::string_t& id, const SharedExchange& exchange);

KivTask PostSync(const TaskCreationHelper& helper,
                 const std::shared_ptr<model::FulfillmentSyncRequest>& request,
                 const SharedExchange& exchange, const SharedFulfillment& fulfillment);
/// As `PostSync`, with the request's JSON written already as UTF-8. The request is not logged: a run whose
/// log shows bodies posts records.
KivTask PostSyncText(const TaskCreationHelper& helper, const std::shared_ptr<const std::string>& request,
                     const SharedExchange& exchange, const SharedFulfillment& fulfillment);

/// Every attempt asks for the same new pack. `onAllocated` gets its id and revision, on a thread of the pool.
KivTask AllocateBinaryPack(const TaskCreationHelper& helper, const SharedExchange& exchange,
                           const SharedFulfillment& fulfillment,
                           const std::function<void(KivCustomId&&, utility::string_t&&)>& onAllocated);

// Each hands one page to the reader and, while more are left, queues the next in its own group.
KivTask GetAssetClosure(const TaskCreationHelper& helper, const SharedExchange& exchange,
                        const SharedFulfillment& fulfillment,
                        const std::shared_ptr<KivRelationshipClosureReader>& reader);
KivTask SubsequentAssetClosure(const TaskCreationHelper& helper, const SharedExchange& exchange,
                               const SharedFulfillment& fulfillment,
                               const std::shared_ptr<KivRelationshipClosureReader>& reader);

/// The status with which both the service and storage say that there is no such binary.
inline constexpr int kNoSuchBinary = 400;

KivTask GetBinaryDownloadUrl(const TaskCreationHelper& helper, const SharedExchange& exchange,
                             const KivCustomId& id, const std::optional<utility::string_t>& revision,
                             const std::shared_ptr<utility::string_t>& url);
KivTask DownloadBinaryFromUrl(const TaskCreationHelper& helper,
                              const std::shared_ptr<const utility::string_t>& url,
                              const std::shared_ptr<std::vector<char>>& bytes);

/// Makes an exchange for a test, in the deployment that the URL leads to.
KivTask CreateExchangeForTest(const TaskCreationHelper& helper, const utility::string_t& exchangeUrl,
                              const std::shared_ptr<web::json::value>& record);

}  // namespace Vorn
