/*
 * Puts the public face on a `TaskContext`: the constructor packs the arguments into it, and each
 * task made here shares it. Because the ownership is shared, the context outlives this object for
 * as long as a task still needs it. Log and failures reach the caller through the same context.
 */
#include "host/kiv_util/TaskCreationHelper.h"

#include "host/kiv_util/TaskContext.h"
#include "host/kiv_util/TaskRun.h"

namespace Vorn {

// The settings are filled by position, so the order must follow the fields of `TaskSettings`.
// Endpoint and collection are both strings, and swapping them would still compile.
TaskCreationHelper::TaskCreationHelper(ITokenHelper* tokenHelper, ComponentRoleEnum role,
                                       utility::string_t endpoint, utility::string_t collectionId,
                                       std::uint64_t timeoutSeconds, std::uint64_t attempts,
                                       KivLogOptionEnum logOption, const NameValuePairSetW& customHeaders,
                                       BackOff backOff)
    : context_(std::make_shared<TaskContext>(
          TaskSettings{tokenHelper, role, std::move(endpoint), std::move(collectionId),
                       std::chrono::seconds(timeoutSeconds), attempts, logOption, customHeaders, backOff})) {}

KivTask TaskCreationHelper::CreateTask(KivTask::Body body) const {
    // The latest time the clock can express stands for no deadline.
    return CreateExpiringTask(std::move(body), KivTask::Clock::time_point::max());
}

KivTask TaskCreationHelper::CreateExpiringTask(KivTask::Body body,
                                               KivTask::Clock::time_point deadline) const {
    // Nothing runs yet; the body is merely stored with its deadline.
    return KivTask(std::make_shared<TaskRun>(context_, std::move(body), deadline));
}

const utility::string_t& TaskCreationHelper::CollectionId() const {
    // A reference into the context, valid while the context lives.
    return context_->Settings().collectionId;
}

void TaskCreationHelper::SetEventManager(const EventManager* eventManager) {
    context_->SetEventManager(eventManager);
    // Delivers the failures that were queued while there was no event manager. It must follow the
    // line above, and it makes this call one for the thread that drives the translation.
    context_->PostFailures();
}

web::json::value TaskCreationHelper::ExtractJSONLog() {
    return context_->ExtractLog();
}

}  // namespace Vorn
