/*
 * Builds one task's log entry step by step, leaving out what the log option does not ask for.
 * Details of the running attempt gather in `attempt_`, `EndAttempt` files them in `attempts_`, and
 * `TakeEntry` joins these with the description and the request. Texts are redacted as they enter
 * the entry or the summary.
 */
#include "host/kiv_util/TaskLog.h"

#include <utility>

#include "host/kiv_util/Redaction.h"

namespace Vorn {

using web::json::value;

void TaskLog::Describe(const utility::string_t& description, KivTaskType type) {
    description_ = description;
    type_ = type;
}

void TaskLog::Request(const model::ModelBase* request) {
    if (request && ShowsBodies(option_)) {
        // Belongs to the task, not to an attempt, so a repeated attempt overwrites it instead of
        // adding another.
        entry_[_XPLATSTR("request")] = Redacted(request->toJson());
    }
}

void TaskLog::Response(const model::ModelBase* response) {
    if (response && ShowsBodies(option_)) {
        attempt_[_XPLATSTR("response")] = Redacted(response->toJson());
    }
}

void TaskLog::Response(web::http::status_code status, const web::http::http_headers& headers) {
    if (option_ >= KivLogOptionEnum::Headers) {
        // If an attempt gets several answers, the last one's status and headers remain.
        attempt_[_XPLATSTR("status")] = value::number(status);
        attempt_[_XPLATSTR("headers")] = Redacted(headers);
    }
}

void TaskLog::EndAttempt(const KivTaskResult& result, std::chrono::duration<double> duration) {
    if (option_ >= KivLogOptionEnum::Tasks) {
        attempt_[_XPLATSTR("result")] = value::string(Redacted(result.Message()));
        attempt_[_XPLATSTR("seconds")] = value::number(duration.count());
        // Zero means that the result carries no HTTP status.
        if (result.HttpCode() != 0) {
            attempt_[_XPLATSTR("httpCode")] = value::number(result.HttpCode());
        }
        // Leaves null behind, so that nothing of this attempt, such as its response, shows up in
        // the next.
        attempts_.push_back(std::exchange(attempt_, value()));
    }
}

// Does not depend on the log option, since failures are reported even when nothing is logged. A
// description "Upload" with the message "Not found" and code 404 gives "Upload: Not found (404)".
utility::string_t TaskLog::Summary(const KivTaskResult& result) const {
    utility::string_t summary =
        description_.empty() ? utility::string_t() : Redacted(description_) + _XPLATSTR(": ");
    summary += Redacted(result.Message());
    if (result.HttpCode() != 0) {
        summary += utility::conversions::to_string_t(" (" + std::to_string(result.HttpCode()) + ')');
    }
    return summary;
}

value TaskLog::TakeEntry() {
    // At `KivLogOptionEnum::None` no attempt was filed and no request stored, so the entry is
    // still null and the caller can tell that there is nothing to log.
    if (!attempts_.empty()) {
        entry_[_XPLATSTR("description")] = value::string(Redacted(description_));
        entry_[_XPLATSTR("type")] = value::number(static_cast<std::uint32_t>(type_));
        entry_[_XPLATSTR("attempts")] = value::array(std::exchange(attempts_, {}));
    }
    return std::exchange(entry_, value());
}

}  // namespace Vorn
