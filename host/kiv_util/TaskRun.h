#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <stop_token>
#include <vector>

#include "host/kiv_util/KivTask.h"
#include "host/kiv_util/TaskContext.h"
#include "host/kiv_util/TaskLog.h"

namespace Vorn {

class KivTaskGroup;

/// The task behind a `KivTask`. Whoever claims it ends it, with `Run` or with `Drop`.
class TaskRun : public std::enable_shared_from_this<TaskRun> {
public:
    TaskRun(std::shared_ptr<TaskContext> context, KivTask::Body body, KivTask::Clock::time_point expiration);

    /// True for the first caller only.
    bool Claim() { return !claimed_.exchange(true); }

    /// Makes the attempts, and waits for each on the calling thread, which therefore must not be one of the
    /// HTTP library's pool. A stop lets the current attempt end and allows no other.
    KivTaskResult Run(KivTaskGroup* group = nullptr, const std::stop_token& stop = {});
    void Drop() { End(KivTaskResult::CancellationFailure()); }

private:
    friend class KivTask;

    KivTaskResult Attempt(bool refreshToken);
    std::shared_ptr<const api::ApiClient> MakeClient(bool refreshToken);
    void End(const KivTaskResult& result);

    const std::shared_ptr<TaskContext> context_;
    const KivTask::Clock::time_point expiration_;
    std::atomic<bool> claimed_ = false;
    std::promise<KivTaskResult> promise_;
    const std::shared_future<KivTaskResult> result_ = promise_.get_future();

    // Touched by the running attempt alone.
    KivTask::Body body_;
    KivTaskGroup* group_ = nullptr;
    std::shared_ptr<const api::ApiClient> client_;
    std::vector<std::shared_ptr<const void>> persisted_;
    TaskLog log_;
};

}  // namespace Vorn
