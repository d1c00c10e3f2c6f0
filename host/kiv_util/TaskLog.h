#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include "host/kiv_util/KivTask.h"
#include "host/kiv_util/TaskCreationHelper.h"

namespace Vorn {

/// What the log says of one task, to the detail of the option and without secrets. Its attempts follow each
/// other, so it needs no lock.
class TaskLog {
public:
    explicit TaskLog(KivLogOptionEnum option) : option_(option) {}

    void Describe(const utility::string_t& description, KivTaskType type);
    void Request(const model::ModelBase* request);
    void Response(const model::ModelBase* response);
    void Response(web::http::status_code status, const web::http::http_headers& headers);
    void EndAttempt(const KivTaskResult& result, std::chrono::duration<double> duration);

    /// One line on how the task ended.
    utility::string_t Summary(const KivTaskResult& result) const;
    /// The task's entry of the log, which is then no longer held here; null when nothing is logged.
    web::json::value TakeEntry();

private:
    KivLogOptionEnum option_;
    utility::string_t description_;
    KivTaskType type_ = KivTaskType::Unknown;
    web::json::value entry_;
    web::json::value attempt_;
    std::vector<web::json::value> attempts_;
};

}  // namespace Vorn
