/*
 * Runs one task to its end: attempts, pauses between them, log, failure report and result. Each
 * attempt gets its own client, and whatever it throws becomes a `KivTaskResult`, from which `Run`
 * decides on a retry and on a token refresh. The promise is fulfilled last, so whoever waits for
 * the result finds the log entry and the failure already in the context.
 */
#include "host/kiv_util/TaskRun.h"

#include <condition_variable>

#include "client/runtime/ApiException.h"
#include "host/kiv_util/KivStringUtil.h"

namespace Vorn {
namespace {

using web::http::status_codes;

/// False when the wait was cut short.
bool Pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
    // Guards nothing and exists because the wait demands a lock. Nobody notifies the condition
    // either: the time-out or the stop token ends the wait, at once if the stop came earlier.
    std::mutex mutex;
    std::unique_lock lock(mutex);
    return !std::condition_variable_any().wait_for(lock, stop, duration,
                                                   [&] { return stop.stop_requested(); });
}

KivTaskResult FailureFrom(const std::exception& exception) {
    return KivTaskResult::Failure(KivStringUtil::ToKivString(UTF8String(exception.what())));
}

}  // namespace

// `log_` reads the member `context_`, as the parameter has been moved from by then.
TaskRun::TaskRun(std::shared_ptr<TaskContext> context, KivTask::Body body,
                 KivTask::Clock::time_point expiration)
    : context_(std::move(context)),
      expiration_(expiration),
      body_(std::move(body)),
      log_(context_->Settings().logOption) {}

KivTaskResult TaskRun::Run(KivTaskGroup* group, const std::stop_token& stop) {
    const TaskSettings& settings = context_->Settings();
    group_ = group;

    KivTaskResult result;
    // The limit is checked after the attempt, so even a setting of 0 makes one. With 3, there are
    // at most two pauses, after attempts 1 and 2.
    for (std::uint64_t attempt = 1;; ++attempt) {
        const auto start = KivTask::Clock::now();
        // A 401 from the attempt before asks for a new token; the first attempt starts from an
        // empty result and uses the current one.
        result = Attempt(result.HttpCode() == status_codes::Unauthorized);
        log_.EndAttempt(result, KivTask::Clock::now() - start);
        // The order counts: the pause comes last, so no time is spent waiting when no attempt
        // would follow.
        if (attempt >= settings.attempts || !IsWorthRetrying(result) ||
            !Pause(settings.backOff.After(attempt), stop)) {
            break;
        }
    }

    // Once the group has stopped, the failure that matters is the one that stopped it.
    if (!result.Succeeded() && !stop.stop_requested()) {
        context_->AddFailure(log_.Summary(result));
    }
    context_->AddLogEntry(log_.TakeEntry());
    End(result);
    return result;
}

KivTaskResult TaskRun::Attempt(bool refreshToken) {
    try {
        // Inside the `try`, so that an invalid proxy URL or a throwing token helper also ends as a
        // failed attempt.
        client_ = MakeClient(refreshToken);
        // Blocks until the body's work is done.
        return body_(KivTask(shared_from_this())).get();
    } catch (const pplx::task_canceled&) {
        return KivTaskResult::CancellationFailure();
    } catch (const api::ApiException& exception) {
        return FailureFrom(exception).SetHttpCode(exception.error_code().value());
    } catch (const std::exception& exception) {
        return FailureFrom(exception);
    } catch (...) {
        return KivTaskResult::Failure(_XPLATSTR("Unknown exception"));
    }
}

std::shared_ptr<const api::ApiClient> TaskRun::MakeClient(bool refreshToken) {
    // The client passes every status below 400, but a redirected request has had no effect.
    const auto onResponse = [weak = weak_from_this()](web::http::status_code status,
                                                      const web::http::http_headers& headers) {
        // The run owns the client and the client keeps this callback, so a strong pointer would
        // form a cycle.
        if (const auto self = weak.lock()) {
            self->log_.Response(status, headers);
        }
        // Comes after the logging, so the redirect's headers are still recorded. The 3xx code then
        // rules out a retry.
        if (status >= status_codes::MultipleChoices && status < status_codes::BadRequest) {
            throw api::ApiException(status,
                                    _XPLATSTR("The service answered with a redirect, which is not followed"));
        }
    };
    return std::make_shared<api::ApiClient>(context_->MakeConfiguration(refreshToken), onResponse);
}

void TaskRun::End(const KivTaskResult& result) {
    // Frees what the body captured and what was kept for it before any waiter wakes. The promise
    // accepts one value, so a second call would throw; `Claim` is there to prevent that.
    body_ = nullptr;
    group_ = nullptr;
    client_.reset();
    persisted_.clear();
    promise_.set_value(result);
}

}  // namespace Vorn
