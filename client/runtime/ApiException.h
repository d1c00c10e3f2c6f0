#pragma once

#include <istream>
#include <map>
#include <memory>
#include <utility>

#include <cpprest/http_msg.h>

namespace norvane::kiv::client::api {

/// A call that the client refused, or that the service did not answer as it should. `error_code().value()` is
/// the answer's status, or the status that describes what the client found: 400 for an argument it refuses,
/// 415 for a body it cannot send, 500 for an answer it cannot use. `what()` is the message in UTF-8.
///
/// Failures of the transport, of inflating and of JSON parsing keep their own types.
class ApiException : public web::http::http_exception {
public:
    using Headers = std::map<utility::string_t, utility::string_t>;

    ApiException(int code, const utility::string_t& message, std::shared_ptr<std::istream> content = nullptr)
        : http_exception(code, message), content_(std::move(content)) {}
    ApiException(int code, const utility::string_t& message, Headers& headers,
                 std::shared_ptr<std::istream> content = nullptr)
        : http_exception(code, message), content_(std::move(content)), headers_(headers) {}

    /// The answer's body as it arrived, or an empty pointer. All copies of the exception share the one
    /// stream.
    std::shared_ptr<std::istream> getContent() const { return content_; }

    Headers& getHeaders() { return headers_; }
    const Headers& getHeaders() const { return headers_; }

private:
    std::shared_ptr<std::istream> content_;
    Headers headers_;
};

}  // namespace norvane::kiv::client::api
