#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "host/kiv_util/TaskCreationHelper.h"

namespace Vorn {

/// Runs tasks in the order of their arrival, a bounded number at a time, and fails as a whole: once a task
/// has failed for good, the queued ones are dropped, the running ones get no further attempt, and new ones
/// are refused.
///
/// Each running task is awaited on a thread of the group's own, started by `Push` while fewer run than are
/// queued, and joined by the destructor. The HTTP library's pool is never blocked, so any number of groups
/// can work at once.
class VORN_KIV_UTIL_API KivTaskGroup {
public:
    KivTaskGroup(std::size_t concurrency, const TaskCreationHelper& helper);
    /// Drops the queued tasks and waits for the running ones.
    ~KivTaskGroup();

    /// Never waits, and any thread may call. False when the task is refused: it is then dropped. A task is
    /// refused once the group has failed, and while the system has started none of its threads.
    [[nodiscard]] bool Push(const KivTask& task);

    /// Waits for every task, follow-ups included. Success, or else the result of the first task that ever
    /// failed.
    KivTaskResultEnum Finish();

private:
    void Work();
    void Stop(KivTaskResultEnum reason);

    const std::size_t concurrency_;
    const std::shared_ptr<TaskContext> context_;
    std::stop_source stop_;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable drained_;
    std::deque<std::shared_ptr<TaskRun>> queue_;
    std::size_t running_ = 0;
    KivTaskResultEnum result_ = KivTaskResultEnum::Success;
    std::vector<std::thread> workers_;
};

}  // namespace Vorn
