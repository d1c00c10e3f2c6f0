#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <boost/optional.hpp>

#include "client/runtime/ApiClient.h"
#include "client/runtime/MediaTypes.h"
#include "client/runtime/ModelBase.h"

namespace norvane::kiv::client::api {

/// One call of an API operation: its row of facts, and the caller's arguments. The functions below are the
/// frame that every such row is handed to. The narrow texts are ASCII literals.
struct Operation {
    using MediaTypes = std::vector<const utility::char_t*>;

    /// A query or header parameter. One that is absent is not sent.
    struct Parameter {
        template <class T>
        Parameter(std::string_view key, const T& value)
            : name(key), text(ApiClient::parameterToString(value)) {}
        template <class T>
        Parameter(std::string_view key, const boost::optional<T>& value) : name(key) {
            if (value) {
                text = ApiClient::parameterToString(*value);
            }
        }

        std::string_view name;
        boost::optional<utility::string_t> text;
    };

    struct Body {
        std::string_view name;
        std::shared_ptr<const model::ModelBase> record;
        /// If not, an empty `record` is sent as JSON null.
        bool required = true;
        /// The JSON of the record as UTF-8, written already: sent in its place where JSON is sent.
        std::shared_ptr<const std::string> json = nullptr;
    };

    std::string_view api;
    std::string_view name;
    std::string_view method;
    /// With a placeholder in braces for each of `pathParameters`, in their order.
    std::string_view path;
    MediaTypes produces;
    MediaTypes consumes;

    std::vector<utility::string_t> pathParameters;
    std::vector<Parameter> query;
    std::vector<Parameter> headers;
    boost::optional<Body> body;
};

/// Sends the operation's request, once, and checks the answer. The request is complete when this returns, the
/// task keeps the client alive, and no thread waits for the answer.
///
/// Throws `ApiException`, with nothing sent: 400 for a missing body, a path parameter that makes a segment
/// "." or "..", a line break in a header or a header that frames the message, or no usable type among
/// `produces`; 415 for none among `consumes`.
///
/// The task ends when the whole answer has arrived. It fails with what the client's response handler throws;
/// with `ApiException` for a status from 400 up, or for a Content-Type other than the one asked for (500),
/// the body being its content; and with the errors of the transport and of inflating. The caller must read
/// the task's outcome, since an exception that nobody reads ends the process.
pplx::task<void> call(std::shared_ptr<const ApiClient> client, const Operation& operation);

/// As `call`, and reads the answer into `result`, if there is one. An answer that is not JSON fails the task
/// with the parser's error; fields of the wrong type do not.
pplx::task<void> callInto(std::shared_ptr<const ApiClient> client, const Operation& operation,
                          std::shared_ptr<model::ModelBase> result);

/// As `callInto` a new record.
template <class Result>
pplx::task<std::shared_ptr<Result>> callFor(std::shared_ptr<const ApiClient> client,
                                            const Operation& operation) {
    auto result = std::make_shared<Result>();
    return callInto(std::move(client), operation, result).then([result] { return result; });
}

/// As `callInto`, for a caller that wants the answer as the service wrote it.
pplx::task<web::json::value> callForJson(std::shared_ptr<const ApiClient> client, const Operation& operation);

}  // namespace norvane::kiv::client::api
