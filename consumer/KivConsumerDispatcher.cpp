#include "consumer/KivConsumerDispatcher.h"

#include "consumer/KivConsumerCloudDispatcher.h"
#include "consumer/KivConsumerJSONDispatcher.h"
#include "host/kiv_util/KivUtil.h"

namespace Vorn {

std::unique_ptr<KivConsumerDispatcher> KivConsumerDispatcher::Create(const KivConsumerOptionsData* options,
                                                                     const utility::string_t& exchangeUrl,
                                                                     const utility::string_t& outputPath) {
    if (!options || (exchangeUrl.empty() && outputPath.empty())) {
        Fail("KivConsumer Initialization failure: Invalid arguments.");
    }
    if (exchangeUrl.empty()) {
        return std::make_unique<KivConsumerJSONDispatcher>(*options, outputPath);
    }
    if (!web::uri::validate(exchangeUrl)) {
        Fail("KivConsumer Initialization failure: Invalid GET exchange URL.");
    }
    return std::make_unique<KivConsumerCloudDispatcher>(*options, exchangeUrl, outputPath);
}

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
