/*
 * Decides whether a failed attempt is repeated and how long to wait before that. `TaskRun::Run`
 * asks for both after each attempt, the decision first and the wait only if another attempt is
 * due.
 */
#include "host/kiv_util/RetryPolicy.h"

#include <algorithm>
#include <random>

#include <cpprest/http_msg.h>

namespace Vorn {

bool IsWorthRetrying(const KivTaskResult& result) {
    using web::http::status_codes;
    if (result.Succeeded() || result.Result() == KivTaskResultEnum::Cancelled) {
        return false;
    }
    const int code = result.HttpCode();
    // The first test also covers failures without an HTTP status, whose code is 0, and those that
    // came with a 2xx. So 0, 429 and 503 are retried, while 302 and 404 are not.
    return code < status_codes::MultipleChoices || code >= status_codes::InternalError ||
           code == status_codes::Unauthorized || code == status_codes::RequestTimeout ||
           code == status_codes::TooManyRequests;
}

std::chrono::milliseconds BackOff::After(std::uint64_t attempt) const {
    auto delay = first;
    // Stopping at `longest` keeps a large attempt number from overflowing the delay. With the
    // defaults, attempt 3 gives 800 ms, and attempt 9 reaches 51,200 ms, which is cut to 30,000
    // below.
    for (; attempt > 1 && delay < longest; --attempt) {
        delay *= 2;
    }
    std::random_device random;
    const auto percent = std::uniform_int_distribution(75, 125)(random);
    // The outer limit is needed because the spread can exceed `longest` again: 30,000 ms at 125
    // percent would be 37,500. For 800 ms the result lies between 600 and 1,000.
    return std::min(std::min(delay, longest) * percent / 100, longest);
}

}  // namespace Vorn
