#pragma once

#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "client/model/BinaryUploadFinishRequest.h"
#include "client/model/BinaryUploadFinishResponse.h"
#include "client/model/BinaryUploadRequest.h"
#include "client/model/BinaryUploadResponse.h"
#include "client/model/FulfillmentRequest.h"
#include "client/model/FulfillmentResponse.h"
#include "client/model/FulfillmentSyncRequest.h"
#include "client/runtime/ApiClient.h"

namespace norvane::kiv::client::api {

/// The operations on a fulfillment: a transaction on one exchange that is started, filled with binaries and
/// sync requests, and then finished or discarded.
///
/// Any thread may call, and a task may outlive this object. Operation.h tells how a call fails.
class FulfillmentsApi {
public:
    explicit FulfillmentsApi(std::shared_ptr<const ApiClient> client);
    virtual ~FulfillmentsApi() = default;

    /// Without a request, the body is JSON null.
    pplx::task<std::shared_ptr<model::FulfillmentResponse>> startFulfillment(
        utility::string_t collectionId, utility::string_t exchangeId,
        boost::optional<std::shared_ptr<model::FulfillmentRequest>> fulfillmentRequest = {}) const;

    pplx::task<std::shared_ptr<model::FulfillmentResponse>> getFulfillment(
        utility::string_t collectionId, utility::string_t exchangeId, utility::string_t fulfillmentId) const;

    pplx::task<std::shared_ptr<model::FulfillmentResponse>> finishFulfillment(
        utility::string_t collectionId, utility::string_t exchangeId, utility::string_t fulfillmentId) const;

    pplx::task<void> discardFulfillment(utility::string_t collectionId, utility::string_t exchangeId,
                                        utility::string_t fulfillmentId) const;

    pplx::task<void> publishSyncData(
        utility::string_t collectionId, utility::string_t exchangeId, utility::string_t fulfillmentId,
        std::shared_ptr<model::FulfillmentSyncRequest> fulfillmentSyncRequest) const;
    /// As `publishSyncData`, with the request's JSON written already as UTF-8: the same bytes go out.
    pplx::task<void> publishSyncDataText(utility::string_t collectionId, utility::string_t exchangeId,
                                         utility::string_t fulfillmentId,
                                         std::shared_ptr<const std::string> fulfillmentSyncRequest) const;

    /// Allocates binaries, and hands out the signed URLs to upload their parts to.
    pplx::task<std::shared_ptr<model::BinaryUploadResponse>> createBinaryAssets(
        utility::string_t collectionId, utility::string_t exchangeId, utility::string_t fulfillmentId,
        std::shared_ptr<model::BinaryUploadRequest> binaryUploadRequest) const;

    pplx::task<std::shared_ptr<model::BinaryUploadFinishResponse>> finishBinaryAssetUploads(
        utility::string_t collectionId, utility::string_t exchangeId, utility::string_t fulfillmentId,
        std::shared_ptr<model::BinaryUploadFinishRequest> binaryUploadFinishRequest) const;

private:
    std::shared_ptr<const ApiClient> client_;
};

}  // namespace norvane::kiv::client::api
