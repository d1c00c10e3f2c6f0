/*
 * Forwards the calls on a task handle to the TaskRun that its copies share, so the handle holds no
 * state of its own.
 */
#include "host/kiv_util/KivTask.h"

#include "host/kiv_util/KivTaskGroup.h"
#include "host/kiv_util/TaskRun.h"

namespace Vorn {

KivTaskResult KivTask::Get() const {
    // Whoever claims the run executes it. If the claim fails, the result is taken from the one who
    // did.
    KivTaskResult result = run_->Claim() ? run_->Run() : run_->result_.get();
    // Comes after the result is there, so that failures from this run are included, and happens on
    // the caller's thread.
    run_->context_->PostFailures();
    return result;
}

std::shared_ptr<const api::ApiClient> KivTask::APIClientForThisTask() const {
    return run_->client_;
}

void KivTask::PersistData(std::shared_ptr<const void> data) const {
    run_->persisted_.push_back(std::move(data));
}

KivTask::Clock::time_point KivTask::Expiration() const {
    return run_->expiration_;
}

bool KivTask::AddTaskToGroupQueue(const KivTask& followUp) const {
    return run_->group_ && run_->group_->Push(followUp);
}

void KivTask::SetDescription(const utility::string_t& description, KivTaskType type) const {
    run_->log_.Describe(description, type);
}

void KivTask::LogRequest(const std::shared_ptr<const model::ModelBase>& request) const {
    run_->log_.Request(request.get());
}

void KivTask::LogResponse(const std::shared_ptr<const model::ModelBase>& response) const {
    run_->log_.Response(response.get());
}

void KivTask::LogResponse(web::http::status_code status, const web::http::http_headers& headers) const {
    run_->log_.Response(status, headers);
}

}  // namespace Vorn
