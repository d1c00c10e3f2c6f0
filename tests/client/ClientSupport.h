#pragma once

#include <functional>
#include <string>

#include "client/runtime/ApiClient.h"
#include "tests/client/Streams.h"

namespace kivtest {

/// How `action` ends, in a form that one comparison checks: "ok"; for an `ApiException` its code, its message
/// and, in brackets, its content; or the kind of any other exception.
inline std::string Outcome(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const norvane::kiv::client::api::ApiException& error) {
        return std::to_string(error.error_code().value()) + " " + error.what() +
               (error.getContent() ? " [" + Rest(error.getContent()) + "]" : "");
    } catch (const web::http::http_exception&) {
        return "transport error";
    } catch (const web::json::json_exception&) {
        return "JSON error";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

}  // namespace kivtest
