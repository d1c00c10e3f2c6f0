#pragma once

#include <memory>
#include <vector>

#include <boost/optional.hpp>

#include "client/model/GetAssetsClosureRequest.h"
#include "client/model/GetAssetsClosureResponse.h"
#include "client/runtime/ApiClient.h"

namespace norvane::kiv::client::api {

/// Reads the closure of some assets of an exchange, page by page.
///
/// Any thread may call, and a task may outlive this object. Operation.h tells how a call fails.
class AssetsApi {
public:
    explicit AssetsApi(std::shared_ptr<const ApiClient> client);
    virtual ~AssetsApi() = default;

    /// The first page.
    pplx::task<std::shared_ptr<model::GetAssetsClosureResponse>> getAssetClosure(
        utility::string_t collectionId, utility::string_t exchangeId,
        std::shared_ptr<model::GetAssetsClosureRequest> getAssetsClosureRequest,
        boost::optional<std::vector<utility::string_t>> include = {}) const;

    /// The page after the one that gave `cursor`.
    pplx::task<std::shared_ptr<model::GetAssetsClosureResponse>> getSubsequentAssetClosure(
        utility::string_t collectionId, utility::string_t exchangeId, utility::string_t cursor,
        boost::optional<std::vector<utility::string_t>> include = {}) const;

private:
    std::shared_ptr<const ApiClient> client_;
};

}  // namespace norvane::kiv::client::api
