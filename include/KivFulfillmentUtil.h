#pragma once

#include <cstdint>

#include "include/KivServiceSettings.h"

namespace Vorn {

enum class KivFulfillmentStatusEnum : std::uint32_t {
    /// The service named a state that is none of these.
    Unrecognized = 0,
    /// Open.
    Initial = 1,
    InProgress = 2,
    Finished = 3,
    Deleted = 4,
    AwaitUpload = 6,
    /// The call failed.
    NotRead = 7,
};

/// The steps around a consumer's run. A fulfillment is a transaction on one exchange: start it, let a
/// consumer fill it, then finish or discard it.
///
/// Each function blocks, and any number may run at once. It gives `NotRead` when the exchange cannot be read
/// or the call fails, and throws `GeneralException` only for null settings or a malformed URL.
class KIV_CONSUMER_API KivFulfillmentUtil {
public:
    /// `Initial` on success. The id is empty when there is none.
    static KivFulfillmentStatusEnum StartFulfillment(const UTF16String& exchangeUrl,
                                                     const KivServiceSettings* settings,
                                                     const UTF16String& sourceFileVersionUrn,
                                                     UTF16String& fulfillmentId);
    static KivFulfillmentStatusEnum StartFulfillment(const UTF16String& exchangeUrl,
                                                     const KivServiceSettings* settings,
                                                     UTF16String& fulfillmentId);

    static KivFulfillmentStatusEnum FulfillmentStatus(const UTF16String& exchangeUrl,
                                                      const KivServiceSettings* settings,
                                                      const UTF16String& fulfillmentId);

    /// After `NotRead` the finish may have taken effect all the same: `FulfillmentStatus` tells.
    static KivFulfillmentStatusEnum FinishFulfillment(const UTF16String& exchangeUrl,
                                                      const KivServiceSettings* settings,
                                                      const UTF16String& fulfillmentId);

    /// `Finished`, not `Deleted`, on success.
    static KivFulfillmentStatusEnum DiscardFulfillment(const UTF16String& exchangeUrl,
                                                       const KivServiceSettings* settings,
                                                       const UTF16String& fulfillmentId);
};

}  // namespace Vorn
