#include "client/api/AssetsApi.h"

#include "client/api/Operation.h"

namespace norvane::kiv::client::api {
namespace {

using namespace model;
using utility::string_t;

constexpr std::string_view kApi = "AssetsApi";
constexpr std::string_view kClosurePath =
    "/v1/collections/{collectionId}/exchanges/{exchangeId}/assets:get-closure";

}  // namespace

AssetsApi::AssetsApi(std::shared_ptr<const ApiClient> client) : client_(std::move(client)) {}

pplx::task<std::shared_ptr<GetAssetsClosureResponse>> AssetsApi::getAssetClosure(
    string_t collectionId, string_t exchangeId,
    std::shared_ptr<GetAssetsClosureRequest> getAssetsClosureRequest,
    boost::optional<std::vector<string_t>> include) const {
    const Operation operation{
        .api = kApi,
        .name = "getAssetClosure",
        .method = "POST",
        .path = kClosurePath,
        .produces = {media::kChangeSet},
        .consumes = {media::kJson},
        .pathParameters = {collectionId, exchangeId},
        .query = {{"include", include}},
        .body = Operation::Body{"getAssetsClosureRequest", getAssetsClosureRequest},
    };
    return callFor<GetAssetsClosureResponse>(client_, operation);
}

pplx::task<std::shared_ptr<GetAssetsClosureResponse>> AssetsApi::getSubsequentAssetClosure(
    string_t collectionId, string_t exchangeId, string_t cursor,
    boost::optional<std::vector<string_t>> include) const {
    const Operation operation{
        .api = kApi,
        .name = "getSubsequentAssetClosure",
        .method = "GET",
        .path = kClosurePath,
        .produces = {media::kChangeSet},
        .pathParameters = {collectionId, exchangeId},
        .query = {{"cursor", cursor}, {"include", include}},
    };
    return callFor<GetAssetsClosureResponse>(client_, operation);
}

}  // namespace norvane::kiv::client::api
