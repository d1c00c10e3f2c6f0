#include "consumer/KivConsumerDispatcher.h"

#include "host/kiv_util/KivUtil.h"

namespace Vorn {

void KivConsumerDispatcher::Require(const std::shared_ptr<model::FulfillmentSyncRequest>& request) {
    if (!request) {
        Fail("Invalid sync request");
    }
}

void KivConsumerDispatcher::RecordObjectTiming() {
    statistics_.RecordObject();
    tracker_.MarkRunning();
}

void KivConsumerDispatcher::MarkIncomplete() {
    isIncomplete_ = true;
    if (tracker_.State() != RunState::Cancelled) {
        tracker_.MarkFailed();
    }
}

void KivConsumerDispatcher::AddReport(web::json::value& log, KivConsumerLogVerbosityEnum level) const {
    log[KivUtil::Logging::Keys::Statistics] = statistics_.FinalStatusReport(level);
    if (web::json::value errors = tracker_.ErrorSummaryJson(); !errors.is_null()) {
        log[KivUtil::Logging::Keys::ErrorSummary] = std::move(errors);
    }
}

void KivConsumerDispatcher::FailFulfillment() {
    statistics_.SetStatus(FinalStatus::Failure);
    Fail("Kiv Fulfillment error.");
}

}  // namespace Vorn
