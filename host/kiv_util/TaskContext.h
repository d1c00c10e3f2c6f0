#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "host/kiv_util/TaskCreationHelper.h"

namespace Vorn {

struct TaskSettings {
    ITokenHelper* tokenHelper;
    ComponentRoleEnum role;
    utility::string_t endpoint;
    utility::string_t collectionId;
    std::chrono::seconds timeout;
    std::uint64_t attempts;
    KivLogOptionEnum logOption;
    NameValuePairSetW customHeaders;
    BackOff backOff;
};

/// What the tasks of one `TaskCreationHelper` share. Any thread may call, unless a member says otherwise.
class TaskContext {
public:
    explicit TaskContext(TaskSettings settings) : settings_(std::move(settings)) {}

    const TaskSettings& Settings() const { return settings_; }

    /// The configuration of one attempt.
    std::shared_ptr<const api::ApiConfiguration> MakeConfiguration(bool refreshToken);

    void AddLogEntry(web::json::value entry);
    web::json::value ExtractLog();

    void SetEventManager(const EventManager* eventManager);
    void AddFailure(const utility::string_t& summary);
    /// Only on the thread that drives the translation, since neither the event manager nor its listener
    /// locks.
    void PostFailures();

private:
    const TaskSettings settings_;
    std::mutex tokenMutex_;

    std::mutex mutex_;
    std::vector<web::json::value> log_;
    const EventManager* eventManager_ = nullptr;
    std::vector<HttpException> failures_;
};

}  // namespace Vorn
