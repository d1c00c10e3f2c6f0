/*
 * Runs queued tasks on threads that `Push` starts as work arrives. One mutex guards the queue, the
 * running count and the result. `Work` takes tasks from the front and reports a failure through
 * `Stop`, which closes the group for good, and `Finish` waits until nothing is queued or running.
 */
#include "host/kiv_util/KivTaskGroup.h"

#include <new>
#include <system_error>
#include <utility>

#include "host/kiv_util/TaskRun.h"

namespace Vorn {

KivTaskGroup::KivTaskGroup(std::size_t concurrency, const TaskCreationHelper& helper)
    : concurrency_(concurrency), context_(helper.context_) {}

KivTaskGroup::~KivTaskGroup() {
    // Idle workers wait for as long as the result is Success, so without this the joins below
    // would never end.
    Stop(KivTaskResultEnum::Cancelled);
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

bool KivTaskGroup::Push(const KivTask& task) {
    std::unique_lock lock(mutex_);
    const bool isOpen = result_ == KivTaskResultEnum::Success;
    // Adds a thread only when the tasks at hand occupy every worker: of two workers, one running
    // and one queued task give 2 <= 2 and a third starts, while one running task alone gives 2 <=
    // 1 and none does.
    if (isOpen && workers_.size() < concurrency_ && workers_.size() <= running_ + queue_.size()) {
        // Where the system starts no more threads, the tasks wait for those that did.
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    if (!task.run_->Claim()) {
        return false;
    }
    if (!isOpen || workers_.empty()) {
        lock.unlock();
        task.run_->Drop();
        return false;
    }
    queue_.push_back(task.run_);
    queued_.notify_one();
    return true;
}

KivTaskResultEnum KivTaskGroup::Finish() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    const KivTaskResultEnum result = result_;
    lock.unlock();
    context_->PostFailures();
    return result;
}

void KivTaskGroup::Work() {
    std::unique_lock lock(mutex_);
    while (true) {
        queued_.wait(lock, [&] { return !queue_.empty() || result_ != KivTaskResultEnum::Success; });
        if (queue_.empty()) {
            return;
        }
        const std::shared_ptr<TaskRun> task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;

        // `Stop` takes this mutex, which is not recursive, so the worker must let go of it first.
        lock.unlock();
        if (const KivTaskResult result = task->Run(this, stop_.get_token()); !result.Succeeded()) {
            Stop(result.Result());
        }
        lock.lock();

        // Lowered only after `Stop` has recorded a failure, or `Finish` could see the group
        // drained and still read Success.
        --running_;
        drained_.notify_all();
    }
}

void KivTaskGroup::Stop(KivTaskResultEnum reason) {
    std::unique_lock lock(mutex_);
    // The first reason stays, so the destructor's Cancelled never hides an earlier failure.
    if (result_ == KivTaskResultEnum::Success) {
        result_ = reason;
    }
    const auto dropped = std::exchange(queue_, {});
    lock.unlock();

    // Outside the lock, because letting go of a body runs the destructors of whatever it holds.
    queued_.notify_all();
    stop_.request_stop();
    for (const auto& task : dropped) {
        task->Drop();
    }
}

}  // namespace Vorn
