#include "client/api/Operation.h"

#include <algorithm>
#include <sstream>

#include "client/model/Value.h"
#include "client/runtime/ApiResponseWorker.h"
#include "client/runtime/JsonBody.h"
#include "client/runtime/PercentEncoding.h"

namespace norvane::kiv::client::api {
namespace {

using utility::string_t;
using web::http::header_names;
using web::http::http_response;
using web::http::status_codes;

/// The ASCII `pieces`, one after the other.
template <class... Pieces>
string_t text(const Pieces&... pieces) {
    std::string joined;
    (joined.append(pieces), ...);
    return utility::conversions::to_string_t(std::move(joined));
}

bool holds(const Operation::MediaTypes& types, std::basic_string_view<utility::char_t> type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The request.

ApiException badArgument(const Operation& operation, std::string_view problem, std::string_view parameter) {
    return {status_codes::BadRequest,
            text(problem, " parameter '", parameter, "' when calling ", operation.api, "->", operation.name)};
}

ApiException noMediaType(const Operation& operation, int code, std::string_view verb) {
    return {code, text(operation.api, "->", operation.name, " does not ", verb, " any supported media type")};
}

/// Whether RFC 3986 has no place for `character` within a path segment.
bool isForeignToSegment(char character) {
    constexpr std::string_view kPunctuation = "-._~!$&'()*+,;=:@";
    return !utility::details::is_alnum(character) && kPunctuation.find(character) == std::string_view::npos;
}

/// Fills the placeholders so that no argument reaches beyond its own segment. A placeholder starts its
/// segment.
string_t buildPath(const Operation& operation) {
    std::string path;
    std::string_view rest = operation.path;
    for (const string_t& argument : operation.pathParameters) {
        const size_t open = rest.find('{');
        const size_t close = rest.find('}');
        const std::string_view name = rest.substr(open + 1, close - open - 1);
        const std::string encoded = percentEncode(argument, isForeignToSegment);
        path.append(rest.substr(0, open)).append(encoded);
        rest.remove_prefix(close + 1);

        // Encoding cannot help here: "%2E" is a dot as well.
        const bool isWholeSegment = rest.empty() || rest.starts_with('/');
        if (isWholeSegment && (encoded == "." || encoded == "..")) {
            throw badArgument(operation, "Invalid path", name);
        }
    }
    return text(path, rest);
}

ApiClient::Parameters overlay(ApiClient::Parameters map,
                              const std::vector<Operation::Parameter>& parameters) {
    for (const auto& parameter : parameters) {
        if (parameter.text) {
            map[text(parameter.name)] = *parameter.text;
        }
    }
    return map;
}

string_t negotiateAccept(const Operation& operation) {
    if (operation.produces.empty()) {
        return media::kJson;
    }
    for (const auto* type : {media::kChangeSet, media::kJson, media::kMultipart}) {
        if (holds(operation.produces, type)) {
            return type;
        }
    }
    throw noMediaType(operation, status_codes::BadRequest, "produce");
}

struct Content {
    string_t type;
    std::shared_ptr<model::IHttpBody> body;
};

Content negotiateContent(const Operation& operation) {
    const auto& body = operation.body;
    if (operation.consumes.empty() || holds(operation.consumes, media::kJson)) {
        if (body && body->json) {
            return {media::kJson, std::make_shared<model::JsonTextBody>(body->json)};
        }
        return {media::kJson,
                body ? std::make_shared<model::JsonBody>(model::ModelBase::toJson(body->record)) : nullptr};
    }
    if (holds(operation.consumes, media::kMultipart)) {
        if (!body) {
            return {media::kMultipart, nullptr};
        }
        const auto form = std::make_shared<model::MultipartFormData>();
        if (body->record) {
            body->record->toMultipart(form, text(body->name));
        }
        return {media::multipartWith(form->getBoundary()), form};
    }
    if (holds(operation.consumes, media::kUrlEncoded)) {
        return {media::kUrlEncoded, nullptr};
    }
    throw noMediaType(operation, status_codes::UnsupportedMediaType, "consume");
}

// The answer. Every step that needs the body returns a task for it: the pool has few threads, and if all of
// them waited for bodies, none would be left to receive one.

/// What the continuations need to know of the operation, which is gone by the time they run.
struct Expectation {
    std::string operationName;
    string_t mediaType;

    string_t errorMessage(std::string_view problem = {}) const {
        return text("error calling ", operationName, ": ", problem);
    }
};

pplx::task<string_t> failWithBody(const http_response& response, int code, const string_t& message) {
    return response.extract_utf8string(/*ignore_content_type=*/true).then([=](std::string body) -> string_t {
        throw ApiException(code, message, std::make_shared<std::stringstream>(std::move(body)));
    });
}

pplx::task<string_t> extractText(const http_response& response, const Expectation& expected) {
    // The library does not know the service's own type for a textual one, and would refuse it.
    return response.extract_string(/*ignore_content_type=*/expected.mediaType == media::kChangeSet);
}

pplx::task<string_t> inflateText(http_response response, const Expectation& expected) {
    return response.extract_vector().then([=](const std::vector<uint8_t>& body) mutable {
        const std::string plain = ApiResponseWorker(ApiResponseWorker::kGzip).decompressBytes(body);
        // The answer keeps its Content-Type, which still tells the character set.
        response.set_body(std::vector<uint8_t>(plain.begin(), plain.end()));
        return extractText(response, expected);
    });
}

pplx::task<string_t> checkResponse(const ApiClient& client, const http_response& response,
                                   const Expectation& expected) {
    const auto& headers = response.headers();
    if (const auto& handler = client.getResponseHandler()) {
        handler(response.status_code(), headers);
    }
    if (response.status_code() >= status_codes::BadRequest) {
        return failWithBody(response, response.status_code(),
                            expected.errorMessage() + response.reason_phrase());
    }
    if (headers.has(header_names::content_type)) {
        if (const string_t type = headers.content_type(); type.find(expected.mediaType) == string_t::npos) {
            return failWithBody(response, status_codes::InternalError,
                                expected.errorMessage("unexpected response type: ") + type);
        }
        const auto encoding = headers.find(header_names::content_encoding);
        if (encoding != headers.end() && encoding->second == ApiResponseWorker::kGzip) {
            return inflateText(response, expected);
        }
    }
    return extractText(response, expected);
}

web::json::value parseResponse(const string_t& body, const Expectation& expected) {
    if (expected.mediaType == media::kMultipart) {
        throw ApiException(status_codes::InternalError, expected.errorMessage("unsupported response type"));
    }
    return web::json::value::parse(body);
}

}  // namespace

pplx::task<void> call(std::shared_ptr<const ApiClient> client, const Operation& operation) {
    return callInto(std::move(client), operation, nullptr);
}

pplx::task<void> callInto(std::shared_ptr<const ApiClient> client, const Operation& operation,
                          std::shared_ptr<model::ModelBase> result) {
    if (operation.body && operation.body->required && !operation.body->record && !operation.body->json) {
        throw badArgument(operation, "Missing required", operation.body->name);
    }
    const string_t path = buildPath(operation);
    const Expectation expected{std::string(operation.name), negotiateAccept(operation)};
    auto headers = overlay(client->getConfiguration()->getDefaultHeaders(), operation.headers);
    headers[header_names::accept] = expected.mediaType;
    const Content content = negotiateContent(operation);

    const auto sent =
        client->callApi(path, text(operation.method), overlay({}, operation.query), content.body, headers,
                        /*formParameters=*/{}, /*fileParameters=*/{}, content.type);
    return sent
        .then([=](const http_response& response) { return checkResponse(*client, response, expected); })
        .then([=](const string_t& body) {
            if (result) {
                result->fromJson(parseResponse(body, expected));
            }
        });
}

pplx::task<web::json::value> callForJson(std::shared_ptr<const ApiClient> client,
                                         const Operation& operation) {
    auto result = std::make_shared<model::Value>();
    return callInto(std::move(client), operation, result).then([result] { return result->toJson(); });
}

}  // namespace norvane::kiv::client::api
