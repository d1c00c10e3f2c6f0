#pragma once

#include <cstdint>
#include <memory>

#include <cpprest/json.h>

#include "host/api/Events.h"
#include "host/api/TokenHelper.h"
#include "host/kiv_util/KivTask.h"
#include "host/kiv_util/RetryPolicy.h"

namespace Vorn {

/// How much the log holds. Each level adds to the one before.
enum class KivLogOptionEnum : std::uint32_t {
    None = 0,
    /// Each task, and the result and duration of its attempts.
    Tasks = 1,
    /// The status and headers of each answer.
    Headers = 2,
    /// The records that were sent and received.
    Bodies = 3,
};

/// Whether a log at this level shows the records that were sent and received.
inline bool ShowsBodies(KivLogOptionEnum option) {
    return option >= KivLogOptionEnum::Bodies;
}

class TaskContext;

/// Makes the tasks of one connection to the service, and keeps their log. Any thread may create tasks.
class VORN_KIV_UTIL_API TaskCreationHelper {
public:
    /// Without a token helper no token is sent; one that is given must outlive every task. The time-out
    /// bounds each wait for the peer, not a whole transfer.
    TaskCreationHelper(ITokenHelper* tokenHelper, ComponentRoleEnum role, utility::string_t endpoint,
                       utility::string_t collectionId, std::uint64_t timeoutSeconds, std::uint64_t attempts,
                       KivLogOptionEnum logOption, const NameValuePairSetW& customHeaders,
                       BackOff backOff = {});

    KivTask CreateTask(KivTask::Body body) const;
    /// The body runs also when the deadline has passed: it reads `KivTask::Expiration` and decides.
    KivTask CreateExpiringTask(KivTask::Body body, KivTask::Clock::time_point deadline) const;

    const utility::string_t& CollectionId() const;

    /// Each task that has failed for good is posted as an `HttpException`: by this call, and from then on by
    /// `KivTask::Get` and `KivTaskGroup::Finish`. Nothing else uses the event manager, which may be null.
    void SetEventManager(const EventManager* eventManager);

    /// Hands over the log of the tasks that have ended: an object, empty at `KivLogOptionEnum::None`. It
    /// holds no token, custom header value, cookie, proxy password or query of a URL.
    web::json::value ExtractJSONLog();

private:
    friend class KivTaskGroup;

    std::shared_ptr<TaskContext> context_;
};

}  // namespace Vorn
