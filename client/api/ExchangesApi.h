#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/optional.hpp>

#include "client/model/BinaryDownloadBatchRequest.h"
#include "client/model/BinaryDownloadBatchResponse.h"
#include "client/model/CreateExchangeRequest.h"
#include "client/model/GetBulkAssetsRequest.h"
#include "client/model/GetBulkAssetsResponse.h"
#include "client/model/PaginatedAssetResponse.h"
#include "client/model/PaginatedRelationshipResponse.h"
#include "client/model/PaginatedRevisionResponse.h"
#include "client/model/PaginatedSpaceResponse.h"
#include "client/model/PaginatedSyncUrlResponse.h"
#include "client/model/SnapshotResponse.h"
#include "client/model/SpaceResponse.h"
#include "client/model/SpaceResponseSchema.h"
#include "client/runtime/ApiClient.h"

namespace norvane::kiv::client::api {

/// Creates, finds and reads exchanges. The operations ending in "Old" use the paths without a collection. An
/// optional argument is sent whenever it is present, even if it is empty.
///
/// Any thread may call, and a task may outlive this object. Operation.h tells how a call fails.
class ExchangesApi {
public:
    using OptionalText = boost::optional<utility::string_t>;
    using OptionalList = boost::optional<std::vector<utility::string_t>>;
    using OptionalLimit = boost::optional<int32_t>;

    explicit ExchangesApi(std::shared_ptr<const ApiClient> client);
    virtual ~ExchangesApi() = default;

    pplx::task<std::shared_ptr<model::SpaceResponseSchema>> createExchange(
        utility::string_t collectionId,
        std::shared_ptr<model::CreateExchangeRequest> createExchangeRequest) const;

    pplx::task<std::shared_ptr<model::SpaceResponseSchema>> createExchangeOld(
        std::shared_ptr<model::CreateExchangeRequest> createExchangeRequest) const;

    pplx::task<std::shared_ptr<model::SpaceResponse>> getExchangeById(utility::string_t collectionId,
                                                                      utility::string_t exchangeId) const;

    pplx::task<std::shared_ptr<model::SpaceResponse>> getExchangeByIdOld(utility::string_t exchangeId) const;

    pplx::task<std::shared_ptr<model::PaginatedSpaceResponse>> getExchanges(utility::string_t collectionId,
                                                                            OptionalLimit limit = {},
                                                                            OptionalText cursor = {},
                                                                            OptionalText sort = {},
                                                                            OptionalText filters = {}) const;

    pplx::task<std::shared_ptr<model::PaginatedSpaceResponse>> getExchangesOld(
        OptionalLimit limit = {}, OptionalText cursor = {}, OptionalText sort = {},
        OptionalText filters = {}) const;

    /// Of the encodings that `acceptEncoding` can ask for, only "gzip" is inflated.
    pplx::task<std::shared_ptr<model::PaginatedAssetResponse>> getAssets(
        utility::string_t collectionId, utility::string_t exchangeId, OptionalText filters = {},
        OptionalList include = {}, OptionalText cursor = {}, OptionalLimit limit = {}, OptionalText sort = {},
        OptionalText acceptEncoding = {}) const;

    pplx::task<std::shared_ptr<model::GetBulkAssetsResponse>> getBulkAssets(
        utility::string_t collectionId, utility::string_t exchangeId,
        std::shared_ptr<model::GetBulkAssetsRequest> getBulkAssetsRequest) const;

    pplx::task<std::shared_ptr<model::PaginatedSyncUrlResponse>> getAssetSyncUrls(
        utility::string_t collectionId, utility::string_t exchangeId, OptionalText filters = {},
        OptionalText cursor = {}, OptionalLimit limit = {}, OptionalList include = {}) const;

    /// Hands out the signed URLs from which stored binaries can be fetched.
    pplx::task<std::shared_ptr<model::BinaryDownloadBatchResponse>> getBinaryAssetDownloadInfo(
        utility::string_t collectionId, utility::string_t exchangeId,
        std::shared_ptr<model::BinaryDownloadBatchRequest> binaryDownloadBatchRequest) const;

    /// `acceptEncoding` is as for `getAssets`.
    pplx::task<std::shared_ptr<model::PaginatedRelationshipResponse>> getRelationships(
        utility::string_t collectionId, utility::string_t exchangeId, OptionalText filters = {},
        OptionalText cursor = {}, OptionalLimit limit = {}, OptionalText sort = {},
        OptionalText acceptEncoding = {}) const;

    pplx::task<std::shared_ptr<model::PaginatedSyncUrlResponse>> getRelationshipSyncUrls(
        utility::string_t collectionId, utility::string_t exchangeId, OptionalText filters = {},
        OptionalText cursor = {}, OptionalLimit limit = {}) const;

    pplx::task<std::shared_ptr<model::SnapshotResponse>> getExchangeSnapshot(
        utility::string_t collectionId, utility::string_t exchangeId) const;

    pplx::task<std::shared_ptr<model::PaginatedRevisionResponse>> getExchangeSnapshotRevisions(
        utility::string_t collectionId, utility::string_t exchangeId, OptionalText cursor = {},
        OptionalText filters = {}, OptionalList include = {}, OptionalLimit limit = {}) const;

private:
    std::shared_ptr<const ApiClient> client_;
};

}  // namespace norvane::kiv::client::api
