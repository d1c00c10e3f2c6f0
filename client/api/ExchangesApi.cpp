#include "client/api/ExchangesApi.h"

#include "client/api/ExchangeLookUps.h"
#include "client/api/Operation.h"

namespace norvane::kiv::client::api {
namespace {

using namespace model;
using utility::string_t;

constexpr std::string_view kApi = "ExchangesApi";

}  // namespace

Operation lookup::getExchangeById(const string_t& collectionId, const string_t& exchangeId) {
    return {
        .api = kApi,
        .name = "getExchangeById",
        .method = "GET",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}",
        .produces = {media::kChangeSet},
        .pathParameters = {collectionId, exchangeId},
    };
}

Operation lookup::getExchangeByIdOld(const string_t& exchangeId) {
    return {
        .api = kApi,
        .name = "getExchangeByIdOld",
        .method = "GET",
        .path = "/v1/exchanges/{exchangeId}",
        .produces = {media::kChangeSet},
        .pathParameters = {exchangeId},
    };
}

Operation lookup::getExchanges(const string_t& collectionId, boost::optional<int32_t> limit,
                               const boost::optional<string_t>& cursor, const boost::optional<string_t>& sort,
                               const boost::optional<string_t>& filters) {
    return {
        .api = kApi,
        .name = "getExchanges",
        .method = "GET",
        .path = "/v1/collections/{collectionId}/exchanges",
        .produces = {media::kChangeSet},
        .pathParameters = {collectionId},
        .query = {{"limit", limit}, {"cursor", cursor}, {"sort", sort}, {"filters", filters}},
    };
}

Operation lookup::getExchangesOld(boost::optional<int32_t> limit, const boost::optional<string_t>& cursor,
                                  const boost::optional<string_t>& sort,
                                  const boost::optional<string_t>& filters) {
    return {
        .api = kApi,
        .name = "getExchangesOld",
        .method = "GET",
        .path = "/v1/exchanges",
        .produces = {media::kChangeSet},
        .query = {{"limit", limit}, {"cursor", cursor}, {"sort", sort}, {"filters", filters}},
    };
}

ExchangesApi::ExchangesApi(std::shared_ptr<const ApiClient> client) : client_(std::move(client)) {}

pplx::task<std::shared_ptr<SpaceResponseSchema>> ExchangesApi::createExchange(
    string_t collectionId, std::shared_ptr<CreateExchangeRequest> createExchangeRequest) const {
    const Operation operation{
        .api = kApi,
        .name = "createExchange",
        .method = "POST",
        .path = "/v1/collections/{collectionId}/exchanges",
        .produces = {media::kChangeSet},
        .consumes = {media::kJson},
        .pathParameters = {collectionId},
        .body = Operation::Body{"createExchangeRequest", createExchangeRequest},
    };
    return callFor<SpaceResponseSchema>(client_, operation);
}

pplx::task<std::shared_ptr<SpaceResponseSchema>> ExchangesApi::createExchangeOld(
    std::shared_ptr<CreateExchangeRequest> createExchangeRequest) const {
    const Operation operation{
        .api = kApi,
        .name = "createExchangeOld",
        .method = "POST",
        .path = "/v1/exchanges",
        .produces = {media::kChangeSet},
        .consumes = {media::kJson},
        .body = Operation::Body{"createExchangeRequest", createExchangeRequest},
    };
    return callFor<SpaceResponseSchema>(client_, operation);
}

pplx::task<std::shared_ptr<SpaceResponse>> ExchangesApi::getExchangeById(string_t collectionId,
                                                                         string_t exchangeId) const {
    return callFor<SpaceResponse>(client_, lookup::getExchangeById(collectionId, exchangeId));
}

pplx::task<std::shared_ptr<SpaceResponse>> ExchangesApi::getExchangeByIdOld(string_t exchangeId) const {
    return callFor<SpaceResponse>(client_, lookup::getExchangeByIdOld(exchangeId));
}

pplx::task<std::shared_ptr<PaginatedSpaceResponse>> ExchangesApi::getExchanges(string_t collectionId,
                                                                               OptionalLimit limit,
                                                                               OptionalText cursor,
                                                                               OptionalText sort,
                                                                               OptionalText filters) const {
    return callFor<PaginatedSpaceResponse>(client_,
                                           lookup::getExchanges(collectionId, limit, cursor, sort, filters));
}

pplx::task<std::shared_ptr<PaginatedSpaceResponse>> ExchangesApi::getExchangesOld(
    OptionalLimit limit, OptionalText cursor, OptionalText sort, OptionalText filters) const {
    return callFor<PaginatedSpaceResponse>(client_, lookup::getExchangesOld(limit, cursor, sort, filters));
}

pplx::task<std::shared_ptr<PaginatedAssetResponse>> ExchangesApi::getAssets(
    string_t collectionId, string_t exchangeId, OptionalText filters, OptionalList include,
    OptionalText cursor, OptionalLimit limit, OptionalText sort, OptionalText acceptEncoding) const {
    const Operation operation{
        .api = kApi,
        .name = "getAssets",
        .method = "GET",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/assets:sync",
        .produces = {media::kChangeSet},
        .pathParameters = {collectionId, exchangeId},
        .query = {{"filters", filters},
                  {"include", include},
                  {"cursor", cursor},
                  {"limit", limit},
                  {"sort", sort}},
        .headers = {{"Accept-Encoding", acceptEncoding}},
    };
    return callFor<PaginatedAssetResponse>(client_, operation);
}

pplx::task<std::shared_ptr<GetBulkAssetsResponse>> ExchangesApi::getBulkAssets(
    string_t collectionId, string_t exchangeId,
    std::shared_ptr<GetBulkAssetsRequest> getBulkAssetsRequest) const {
    const Operation operation{
        .api = kApi,
        .name = "getBulkAssets",
        .method = "POST",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/assets:sync",
        .produces = {media::kChangeSet},
        .consumes = {media::kJson},
        .pathParameters = {collectionId, exchangeId},
        .body = Operation::Body{"getBulkAssetsRequest", getBulkAssetsRequest},
    };
    return callFor<GetBulkAssetsResponse>(client_, operation);
}

pplx::task<std::shared_ptr<PaginatedSyncUrlResponse>> ExchangesApi::getAssetSyncUrls(
    string_t collectionId, string_t exchangeId, OptionalText filters, OptionalText cursor,
    OptionalLimit limit, OptionalList include) const {
    const Operation operation{
        .api = kApi,
        .name = "getAssetSyncUrls",
        .method = "GET",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/assets:sync-urls",
        .produces = {media::kJson},
        .pathParameters = {collectionId, exchangeId},
        .query = {{"filters", filters}, {"cursor", cursor}, {"limit", limit}, {"include", include}},
    };
    return callFor<PaginatedSyncUrlResponse>(client_, operation);
}

pplx::task<std::shared_ptr<BinaryDownloadBatchResponse>> ExchangesApi::getBinaryAssetDownloadInfo(
    string_t collectionId, string_t exchangeId,
    std::shared_ptr<BinaryDownloadBatchRequest> binaryDownloadBatchRequest) const {
    const Operation operation{
        .api = kApi,
        .name = "getBinaryAssetDownloadInfo",
        .method = "POST",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/assets/binaries:download",
        .produces = {media::kAnything, media::kJson},
        .consumes = {media::kJson},
        .pathParameters = {collectionId, exchangeId},
        .body = Operation::Body{"binaryDownloadBatchRequest", binaryDownloadBatchRequest},
    };
    return callFor<BinaryDownloadBatchResponse>(client_, operation);
}

pplx::task<std::shared_ptr<PaginatedRelationshipResponse>> ExchangesApi::getRelationships(
    string_t collectionId, string_t exchangeId, OptionalText filters, OptionalText cursor,
    OptionalLimit limit, OptionalText sort, OptionalText acceptEncoding) const {
    const Operation operation{
        .api = kApi,
        .name = "getRelationships",
        .method = "GET",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/relationships:sync",
        .produces = {media::kChangeSet},
        .pathParameters = {collectionId, exchangeId},
        .query = {{"filters", filters}, {"cursor", cursor}, {"limit", limit}, {"sort", sort}},
        .headers = {{"Accept-Encoding", acceptEncoding}},
    };
    return callFor<PaginatedRelationshipResponse>(client_, operation);
}

pplx::task<std::shared_ptr<PaginatedSyncUrlResponse>> ExchangesApi::getRelationshipSyncUrls(
    string_t collectionId, string_t exchangeId, OptionalText filters, OptionalText cursor,
    OptionalLimit limit) const {
    const Operation operation{
        .api = kApi,
        .name = "getRelationshipSyncUrls",
        .method = "GET",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/relationships:sync-urls",
        .produces = {media::kJson},
        .pathParameters = {collectionId, exchangeId},
        .query = {{"filters", filters}, {"cursor", cursor}, {"limit", limit}},
    };
    return callFor<PaginatedSyncUrlResponse>(client_, operation);
}

pplx::task<std::shared_ptr<SnapshotResponse>> ExchangesApi::getExchangeSnapshot(string_t collectionId,
                                                                                string_t exchangeId) const {
    const Operation operation{
        .api = kApi,
        .name = "getExchangeSnapshot",
        .method = "GET",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/snapshots:exchange",
        .produces = {media::kChangeSet},
        .pathParameters = {collectionId, exchangeId},
    };
    return callFor<SnapshotResponse>(client_, operation);
}

pplx::task<std::shared_ptr<PaginatedRevisionResponse>> ExchangesApi::getExchangeSnapshotRevisions(
    string_t collectionId, string_t exchangeId, OptionalText cursor, OptionalText filters,
    OptionalList include, OptionalLimit limit) const {
    const Operation operation{
        .api = kApi,
        .name = "getExchangeSnapshotRevisions",
        .method = "GET",
        .path = "/v1/collections/{collectionId}/exchanges/{exchangeId}/snapshots:exchange/revisions",
        .produces = {media::kJson},
        .pathParameters = {collectionId, exchangeId},
        .query = {{"cursor", cursor}, {"filters", filters}, {"include", include}, {"limit", limit}},
    };
    return callFor<PaginatedRevisionResponse>(client_, operation);
}

}  // namespace norvane::kiv::client::api
