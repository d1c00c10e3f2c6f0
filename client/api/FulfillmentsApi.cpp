#include "client/api/FulfillmentsApi.h"

#include "client/api/Operation.h"

namespace norvane::kiv::client::api {
namespace {

using namespace model;
using utility::string_t;

constexpr std::string_view kApi = "FulfillmentsApi";

}  // namespace

FulfillmentsApi::FulfillmentsApi(std::shared_ptr<const ApiClient> client) : client_(std::move(client)) {}

pplx::task<std::shared_ptr<FulfillmentResponse>> FulfillmentsApi::startFulfillment(
    string_t collectionId, string_t exchangeId,
    boost::optional<std::shared_ptr<FulfillmentRequest>> fulfillmentRequest) const {
    const Operation operation{
        .api = kApi,
        .name = "startFulfillment",
        .method = "POST",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/fulfillments:start",
        .produces = {media::kJson},
        .consumes = {media::kJson},
        .pathParameters = {collectionId, exchangeId},
        .body = Operation::Body{.name = "fulfillmentRequest",
                                .record = fulfillmentRequest.value_or(nullptr),
                                .required = false},
    };
    return callFor<FulfillmentResponse>(client_, operation);
}

pplx::task<std::shared_ptr<FulfillmentResponse>> FulfillmentsApi::getFulfillment(
    string_t collectionId, string_t exchangeId, string_t fulfillmentId) const {
    const Operation operation{
        .api = kApi,
        .name = "getFulfillment",
        .method = "GET",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/fulfillments/{fulfillmentId}",
        .produces = {media::kJson},
        .pathParameters = {collectionId, exchangeId, fulfillmentId},
    };
    return callFor<FulfillmentResponse>(client_, operation);
}

pplx::task<std::shared_ptr<FulfillmentResponse>> FulfillmentsApi::finishFulfillment(
    string_t collectionId, string_t exchangeId, string_t fulfillmentId) const {
    const Operation operation{
        .api = kApi,
        .name = "finishFulfillment",
        .method = "POST",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/fulfillments/{fulfillmentId}:finish",
        .produces = {media::kJson},
        .pathParameters = {collectionId, exchangeId, fulfillmentId},
    };
    return callFor<FulfillmentResponse>(client_, operation);
}

pplx::task<void> FulfillmentsApi::discardFulfillment(string_t collectionId, string_t exchangeId,
                                                     string_t fulfillmentId) const {
    const Operation operation{
        .api = kApi,
        .name = "discardFulfillment",
        .method = "DELETE",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/fulfillments/{fulfillmentId}:discard",
        .produces = {media::kJson},
        .pathParameters = {collectionId, exchangeId, fulfillmentId},
    };
    return call(client_, operation);
}

namespace {

/// The one row of facts of both forms of `publishSyncData`.
Operation publishSyncDataOf(string_t collectionId, string_t exchangeId, string_t fulfillmentId,
                            Operation::Body body) {
    return {
        .api = kApi,
        .name = "publishSyncData",
        .method = "POST",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/fulfillments/{fulfillmentId}:sync",
        .produces = {media::kJson},
        .consumes = {media::kJson},
        .pathParameters = {std::move(collectionId), std::move(exchangeId), std::move(fulfillmentId)},
        .body = std::move(body),
    };
}

}  // namespace

pplx::task<void> FulfillmentsApi::publishSyncData(
    string_t collectionId, string_t exchangeId, string_t fulfillmentId,
    std::shared_ptr<FulfillmentSyncRequest> fulfillmentSyncRequest) const {
    return call(client_,
                publishSyncDataOf(std::move(collectionId), std::move(exchangeId), std::move(fulfillmentId),
                                  {"fulfillmentSyncRequest", std::move(fulfillmentSyncRequest)}));
}

pplx::task<void> FulfillmentsApi::publishSyncDataText(
    string_t collectionId, string_t exchangeId, string_t fulfillmentId,
    std::shared_ptr<const std::string> fulfillmentSyncRequest) const {
    return call(client_, publishSyncDataOf(
                             std::move(collectionId), std::move(exchangeId), std::move(fulfillmentId),
                             {.name = "fulfillmentSyncRequest", .json = std::move(fulfillmentSyncRequest)}));
}

pplx::task<std::shared_ptr<BinaryUploadResponse>> FulfillmentsApi::createBinaryAssets(
    string_t collectionId, string_t exchangeId, string_t fulfillmentId,
    std::shared_ptr<BinaryUploadRequest> binaryUploadRequest) const {
    const Operation operation{
        .api = kApi,
        .name = "createBinaryAssets",
        .method = "POST",
        .path =
            "/v1/collections/{collectionId}/exchanges/{exchangeId}/fulfillments/{fulfillmentId}"
            "/binaries:upload",
        .produces = {media::kAnything, media::kJson},
        .consumes = {media::kJson},
        .pathParameters = {collectionId, exchangeId, fulfillmentId},
        .body = Operation::Body{"binaryUploadRequest", binaryUploadRequest},
    };
    return callFor<BinaryUploadResponse>(client_, operation);
}

pplx::task<std::shared_ptr<BinaryUploadFinishResponse>> FulfillmentsApi::finishBinaryAssetUploads(
    string_t collectionId, string_t exchangeId, string_t fulfillmentId,
    std::shared_ptr<BinaryUploadFinishRequest> binaryUploadFinishRequest) const {
    const Operation operation{
        .api = kApi,
        .name = "finishBinaryAssetUploads",
        .method = "POST",
        .path =
            "/v1/collections/{collectionId}/exchanges/{exchangeId}/fulfillments/{fulfillmentId}"
            "/binaries:finish",
        .produces = {media::kAnything, media::kJson},
        .consumes = {media::kJson},
        .pathParameters = {collectionId, exchangeId, fulfillmentId},
        .body = Operation::Body{"binaryUploadFinishRequest", binaryUploadFinishRequest},
    };
    return callFor<BinaryUploadFinishResponse>(client_, operation);
}

}  // namespace norvane::kiv::client::api
