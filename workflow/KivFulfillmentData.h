#pragma once

#include <memory>

#include "client/model/FulfillmentResponse.h"
#include "host/kiv_util/KivExchangeData.h"
#include "include/KivFulfillmentUtil.h"

namespace Vorn {

/// A fulfillment's id and its last known state. It has no lock: one task writes it, and whoever has awaited
/// that task reads it.
class KivFulfillmentData {
public:
    /// Empty until an answer has been accepted.
    const utility::string_t& Id() const { return id_; }
    KivFulfillmentStatusEnum Status() const { return status_; }

    bool IsInitial() const { return status_ == KivFulfillmentStatusEnum::Initial; }
    bool IsFinished() const { return status_ == KivFulfillmentStatusEnum::Finished; }
    bool IsTerminal() const;

    void SetStatusFromString(const utility::string_t& text);
    void MarkFinished() { status_ = KivFulfillmentStatusEnum::Finished; }
    /// Refuses an empty id, and one that differs from an id already stored.
    bool SetIdIfMatching(const utility::string_t& id);
    /// False when the answer lacks the status or the id, or its id is refused. In the last case the status is
    /// taken all the same.
    bool UpdateFromResponse(const std::shared_ptr<model::FulfillmentResponse>& response);

private:
    KivFulfillmentStatusEnum status_ = KivFulfillmentStatusEnum::NotRead;
    utility::string_t id_;
};

}  // namespace Vorn
