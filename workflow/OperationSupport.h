#pragma once

#include <memory>

#include "client/api/AssetsApi.h"
#include "client/api/ExchangesApi.h"
#include "client/api/FulfillmentsApi.h"
#include "host/kiv_util/KivExchangeData.h"
#include "host/kiv_util/KivTask.h"
#include "workflow/Fail.h"

// What the bodies of the service operations have in common.

namespace Vorn {

template <class... Arguments>
void Require(const Arguments&... arguments) {
    if ((!arguments || ...)) {
        Fail("Invalid Kiv Data");
    }
}

template <class... Pieces>
utility::string_t ConcatWide(const utility::char_t* prefix, const Pieces&... pieces) {
    utility::ostringstream_t text;
    text << prefix;
    (text << ... << pieces);
    return text.str();
}

/// Describes the task as `<prefix><collection>, <exchange>, <target>]`.
template <class... Target>
void Describe(const KivTask& task, KivTaskType type, const utility::char_t* prefix,
              const KivExchangeData& exchange, const Target&... target) {
    constexpr auto kComma = _XPLATSTR(", ");
    task.SetDescription(ConcatWide(prefix, exchange.CollectionId(), kComma, exchange.ExchangeContainerId(),
                                   ConcatWide(kComma, target)..., _XPLATSTR(']')),
                        type);
}

/// An API object on this attempt's client, which lives as long as the task.
template <class Api>
std::shared_ptr<Api> MakeApi(const KivTask& task) {
    auto made = std::make_shared<Api>(task.APIClientForThisTask());
    task.PersistData(made);
    return made;
}

inline constexpr auto MakeFulfillmentsApi = MakeApi<api::FulfillmentsApi>;
inline constexpr auto MakeExchangesApi = MakeApi<api::ExchangesApi>;
inline constexpr auto MakeAssetsApi = MakeApi<api::AssetsApi>;

inline KivTaskResult SuccessIfUsable(bool isUsable) {
    return isUsable ? KivTaskResult::Success() : KivTaskResult::NullResponseFailure();
}

/// The result of a task whose last step is to queue another.
inline KivTaskResult FollowUpWith(const KivTask& task, const KivTask& followUp) {
    return task.AddTaskToGroupQueue(followUp) ? KivTaskResult::Success()
                                              : KivTaskResult::CancellationFailure();
}

/// Sends a request to a signed URL with the task's HTTP settings, and with none of its headers: the token is
/// for the service alone.
inline pplx::task<web::http::http_response> SendToStorage(const KivTask& task, const utility::string_t& url,
                                                          const web::http::http_request& request) {
    // The library's own refusal would quote the signature.
    if (!web::uri::validate(url)) {
        Fail("The service gave a storage URL that is not valid.");
    }
    const auto configuration = task.APIClientForThisTask()->getConfiguration();
    return web::http::client::http_client(url, configuration->getHttpConfig()).request(request);
}

}  // namespace Vorn
