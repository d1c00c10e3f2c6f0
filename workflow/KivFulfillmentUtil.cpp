/*
 * Offers the fulfillment operations as blocking calls that take a URL and settings and return a
 * status. Each call goes through `Run`, which builds a helper, reads the exchange and waits for
 * one task that writes into a record made for that call. The start calls hand the new id back
 * through an output parameter, while the others bind the given id to an operation first.
 */
#include "include/KivFulfillmentUtil.h"

#include "host/kiv_util/KivStringUtil.h"
#include "workflow/Connection.h"
#include "workflow/Fail.h"
#include "workflow/ServiceOperations.h"

namespace Vorn {
namespace {

using KivStringUtil::ToKivString;

/// Reads the exchange, then runs the one task that `makeTask` gives. What that wrote into the record is the
/// answer, whatever its result.
template <class MakeTask>
KivFulfillmentData Run(const UTF16String& exchangeUrl, const KivServiceSettings* settings,
                       const char* nullSettingsMessage, const MakeTask& makeTask) {
    // This comes before all else because building the helper dereferences the settings.
    if (!settings) {
        Fail(nullSettingsMessage);
    }
    const utility::string_t url = ToKivString(exchangeUrl);
    const TaskCreationHelper helper = MakeTaskCreationHelper(*settings, url, KivLogOptionEnum::None);
    const auto fulfillment = std::make_shared<KivFulfillmentData>();
    if (const SharedExchange exchange = GetExchange(url, helper)) {
        // The wait must end before the record is copied below: the task writes to it, and it has
        // no lock.
        makeTask(helper, fulfillment, exchange).Get();
    }
    // Without an exchange no task has run, so this is an untouched record with status `NotRead`
    // and an empty id.
    return *fulfillment;
}

// The output id is written even when no usable answer came. It is then set to empty, and whatever
// the caller had in it is lost. Only an exception leaves it as it was.
KivFulfillmentStatusEnum Start(const UTF16String& exchangeUrl, const KivServiceSettings* settings,
                               const std::shared_ptr<model::FulfillmentRequest>& request,
                               UTF16String& fulfillmentId) {
    const KivFulfillmentData started =
        Run(exchangeUrl, settings, "KivFulfillmentUtil::StartFulfillment: settings are null.",
            [&](const auto& helper, const auto& fulfillment, const auto& exchange) {
                // Capturing `request` by reference is enough, since `Run` calls this before it
                // returns and the task body takes its own share.
                return CreateFulfillment(helper, fulfillment, exchange, request);
            });
    fulfillmentId = KivStringUtil::ToUTF16String(started.Id());
    return started.Status();
}

/// Binds an operation on an existing fulfillment to its id.
auto On(const UTF16String& fulfillmentId, decltype(&CheckFulfillmentStatus) operation) {
    // The id is converted once and held by value, so the result does not depend on the caller's
    // string.
    return [=, id = ToKivString(fulfillmentId)](const auto& helper, const auto& fulfillment,
                                                const auto& exchange) {
        return operation(helper, fulfillment, id, exchange);
    };
}

}  // namespace

KivFulfillmentStatusEnum KivFulfillmentUtil::StartFulfillment(const UTF16String& exchangeUrl,
                                                              const KivServiceSettings* settings,
                                                              const UTF16String& sourceFileVersionUrn,
                                                              UTF16String& fulfillmentId) {
    const auto request = std::make_shared<model::FulfillmentRequest>();
    request->setSourceFileVersionUrn(ToKivString(sourceFileVersionUrn));
    return Start(exchangeUrl, settings, request, fulfillmentId);
}

KivFulfillmentStatusEnum KivFulfillmentUtil::StartFulfillment(const UTF16String& exchangeUrl,
                                                              const KivServiceSettings* settings,
                                                              UTF16String& fulfillmentId) {
    // The null request is allowed: `CreateFulfillment` insists only on the record and the
    // exchange.
    return Start(exchangeUrl, settings, nullptr, fulfillmentId);
}

KivFulfillmentStatusEnum KivFulfillmentUtil::FulfillmentStatus(const UTF16String& exchangeUrl,
                                                               const KivServiceSettings* settings,
                                                               const UTF16String& fulfillmentId) {
    return Run(exchangeUrl, settings, "KivFulfillmentUtil::FulfillmentStatus: settings are null.",
               On(fulfillmentId, CheckFulfillmentStatus))
        .Status();
}

KivFulfillmentStatusEnum KivFulfillmentUtil::FinishFulfillment(const UTF16String& exchangeUrl,
                                                               const KivServiceSettings* settings,
                                                               const UTF16String& fulfillmentId) {
    // The qualified name is needed: inside this member, a plain `FinishFulfillment` would find the
    // member itself and not the free function.
    return Run(exchangeUrl, settings, "KivFulfillmentUtil::FinishFulfillment: settings are null.",
               On(fulfillmentId, Vorn::FinishFulfillment))
        .Status();
}

KivFulfillmentStatusEnum KivFulfillmentUtil::DiscardFulfillment(const UTF16String& exchangeUrl,
                                                                const KivServiceSettings* settings,
                                                                const UTF16String& fulfillmentId) {
    return Run(exchangeUrl, settings, "KivFulfillmentUtil::DiscardFulfillment: options are null.",
               On(fulfillmentId, Vorn::DiscardFulfillment))
        .Status();
}

}  // namespace Vorn
