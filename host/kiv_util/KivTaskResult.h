#pragma once

#include <cstdint>

#include <cpprest/details/basic_types.h>

namespace Vorn {

enum class KivTaskResultEnum : std::uint32_t { Success = 0, Failure = 1, NullResponse = 2, Cancelled = 3 };

/// How a task, or one attempt of it, ended.
class KivTaskResult {
public:
    /// A task that never ran.
    KivTaskResult() : KivTaskResult(KivTaskResultEnum::Cancelled, _XPLATSTR("Cancelled")) {}

    static KivTaskResult Success() { return {KivTaskResultEnum::Success, _XPLATSTR("Success")}; }
    static KivTaskResult Failure(utility::string_t message) {
        return {KivTaskResultEnum::Failure, std::move(message)};
    }
    /// The answer lacked what the task needs.
    static KivTaskResult NullResponseFailure() {
        return {KivTaskResultEnum::NullResponse, _XPLATSTR("Unusable answer")};
    }
    static KivTaskResult CancellationFailure() { return {}; }

    KivTaskResultEnum Result() const { return result_; }
    bool Succeeded() const { return result_ == KivTaskResultEnum::Success; }
    const utility::string_t& Message() const { return message_; }

    /// 0 when no status goes with the result.
    int HttpCode() const { return httpCode_; }
    KivTaskResult& SetHttpCode(int code) {
        httpCode_ = code;
        return *this;
    }

private:
    KivTaskResult(KivTaskResultEnum result, utility::string_t message)
        : result_(result), message_(std::move(message)) {}

    KivTaskResultEnum result_;
    utility::string_t message_;
    int httpCode_ = 0;
};

}  // namespace Vorn
