/*
 * Folds the service's answers into one fulfillment record: the status text becomes an enum value,
 * and the first id accepted is the only one accepted afterwards.
 */
#include "workflow/KivFulfillmentData.h"

#include <map>

namespace Vorn {

using enum KivFulfillmentStatusEnum;

// An unknown status text counts as terminal, so polling until this is true stops there too.
// `NotRead` does not count.
bool KivFulfillmentData::IsTerminal() const {
    return status_ == Unrecognized || status_ == Finished || status_ == Deleted;
}

void KivFulfillmentData::SetStatusFromString(const utility::string_t& text) {
    static const std::map<utility::string_t, KivFulfillmentStatusEnum> kStatuses{
        {_XPLATSTR("INITIAL"), Initial},          {_XPLATSTR("IN_PROGRESS"), InProgress},
        {_XPLATSTR("AWAIT_UPLOAD"), AwaitUpload}, {_XPLATSTR("FINISHED"), Finished},
        {_XPLATSTR("DELETED"), Deleted},
    };
    const auto found = kStatuses.find(text);
    // The match is exact, case included: `finished` gives `Unrecognized`.
    status_ = found == kStatuses.end() ? Unrecognized : found->second;
}

bool KivFulfillmentData::SetIdIfMatching(const utility::string_t& id) {
    // Once `A` is stored, `A` is accepted again and `B` is refused.
    if (id.empty() || (!id_.empty() && id_ != id)) {
        return false;
    }
    id_ = id;
    return true;
}

bool KivFulfillmentData::UpdateFromResponse(const std::shared_ptr<model::FulfillmentResponse>& response) {
    if (!response || !response->statusIsSet() || !response->idIsSet()) {
        return false;
    }
    SetStatusFromString(response->getStatus());
    return SetIdIfMatching(response->getId());
}

}  // namespace Vorn
