#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "client/runtime/ApiConfiguration.h"
#include "client/runtime/ApiException.h"
#include "client/runtime/HttpContent.h"
#include "client/runtime/IHttpBody.h"

namespace norvane::kiv::client::api {

/// Turns a call into one HTTP request. It adds no retry, token or logging, and keeps nothing between calls,
/// so one constant client serves any number of threads.
class ApiClient {
public:
    using Parameters = std::map<utility::string_t, utility::string_t>;
    using FileParameters = std::map<utility::string_t, std::shared_ptr<model::HttpContent>>;
    /// Sees every answer to an API operation, on a thread of the task pool, before the answer is checked.
    /// What it throws ends the operation's task.
    using ResponseHandler = std::function<void(web::http::status_code, const web::http::http_headers&)>;

    /// The client must hold a configuration by its first request.
    explicit ApiClient(std::shared_ptr<const ApiConfiguration> configuration,
                       ResponseHandler responseHandler = nullptr);
    virtual ~ApiClient() = default;

    std::shared_ptr<const ApiConfiguration> getConfiguration() const;
    void setConfiguration(std::shared_ptr<const ApiConfiguration> configuration);

    /// May be empty.
    const ResponseHandler& getResponseHandler() const;

    /// The text of a path, query or header parameter, not yet percent-encoded. A `float` gets 6 decimals and
    /// a `double` 15, a date is ISO 8601, and a list is joined by ", ".
    static utility::string_t parameterToString(utility::string_t value);
    static utility::string_t parameterToString(int32_t value);
    static utility::string_t parameterToString(int64_t value);
    static utility::string_t parameterToString(float value);
    static utility::string_t parameterToString(double value);
    static utility::string_t parameterToString(bool value);
    static utility::string_t parameterToString(const utility::datetime& value);
    static utility::string_t parameterToString(const std::vector<utility::string_t>& values);

    /// Sends a request to `path`, already encoded, below the base URL. The request's body is the first that
    /// applies: a multipart form, if there are file parameters; `body`; the form parameters, as a JSON object
    /// if `contentType` is "application/json" and URL-encoded otherwise; none.
    ///
    /// Throws, with nothing sent, `web::uri_exception` for an invalid URL or path, and `ApiException` 400 for
    /// a body beside form or file parameters, for file parameters under a content type other than
    /// "multipart/form-data", for a line break in a header, and for a header that frames the message
    /// (Content-Length, Transfer-Encoding, Expect), which is the library's.
    ///
    /// The task ends when the answer's headers have arrived, whatever its status, or with the transport's
    /// error.
    pplx::task<web::http::http_response> callApi(
        const utility::string_t& path, const utility::string_t& method, const Parameters& queryParameters,
        std::shared_ptr<model::IHttpBody> body, const Parameters& headerParameters,
        const Parameters& formParameters, const FileParameters& fileParameters,
        const utility::string_t& contentType) const;

private:
    ResponseHandler responseHandler_;
    std::shared_ptr<const ApiConfiguration> configuration_;
};

}  // namespace norvane::kiv::client::api
