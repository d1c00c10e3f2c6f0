/*
 * Turns one API call into one HTTP request and starts sending it. callApi first rejects arguments
 * that would ask for two bodies, then fills in the URI, the headers and at most one body, and
 * inspects the finished headers just before sending, so a refusal leaves nothing sent. Whatever
 * its kind, a body ends up as bytes in memory, which the first setBody hands to the library as a
 * stream of known length.
 */
#include "client/runtime/ApiClient.h"

#include <algorithm>
#include <array>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string_view>

#include "client/runtime/HeaderRules.h"
#include "client/runtime/MediaTypes.h"
#include "client/runtime/ModelBase.h"

namespace norvane::kiv::client::api {
namespace {

using model::ModelBase;
using utility::string_t;
using utility::conversions::to_utf8string;
using web::http::http_request;

// Throws from callApi itself rather than through its task, so a caller that handles errors only on
// the task misses these. The 400 is made up here; no server has answered.
[[noreturn]] void refuse(const string_t& message) {
    throw ApiException(web::http::status_codes::BadRequest, message);
}

template <class Real>
string_t fixedNotation(Real value) {
    utility::ostringstream_t text;
    // The global locale could bring in a decimal comma or digit grouping. With the classic one,
    // 1234.5f is always "1234.500000".
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(std::numeric_limits<Real>::digits10) << value;
    return text.str();
}

// Names and values must come unencoded, as append_query percent-encodes both: a=1 and b="x y" give
// "a=1&b=x%20y", in the map's key order.
web::uri_builder withQuery(web::uri_builder uri, const ApiClient::Parameters& parameters) {
    for (const auto& [name, value] : parameters) {
        uri.append_query(name, value);
    }
    return uri;
}

/// Handed a string, the library would cast its `char` buffer to one of `uint8_t`, which is undefined
/// behaviour.
void setBody(http_request& request, std::string_view text, const string_t& contentType) {
    // The stream must own its bytes, because sending goes on after callApi has returned and the
    // caller's buffer may be gone.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The size comes from the view, which the move leaves intact. Without a length the library
    // would send the body in chunks instead of with a Content-Length.
    request.set_body(Concurrency::streams::bytestream::open_istream(std::move(bytes)), text.size(),
                     contentType);
}

void setBody(http_request& request, model::IHttpBody& body, const string_t& contentType) {
    std::ostringstream bytes;
    bytes.exceptions(std::ios::badbit);  // Out of memory must not pass for a shorter body.
    body.writeTo(bytes);
    // The view is valid only while the stream lives, which is enough here because the other
    // overload copies it at once.
    setBody(request, bytes.view(), contentType);
}

void setMultipartBody(http_request& request, const ApiClient::Parameters& fields,
                      const ApiClient::FileParameters& files) {
    model::MultipartFormData form;
    for (const auto& [name, text] : fields) {
        form.add(ModelBase::toHttpContent(name, text, {}));
    }
    for (const auto& [name, file] : files) {
        form.add(ModelBase::toHttpContent(name, file));
    }
    // The header must name the same boundary that the form puts between its parts, or the receiver
    // cannot split them.
    setBody(request, form, media::multipartWith(form.getBoundary()));
}

void setFormBody(http_request& request, const ApiClient::Parameters& fields, const string_t& contentType) {
    // Every content type other than JSON, an empty one included, goes out as URL-encoded under
    // that type's own name.
    if (contentType == media::kJson) {
        auto object = web::json::value::object();
        for (const auto& [name, text] : fields) {
            object[name] = ModelBase::toJson(text);
        }
        setBody(request, to_utf8string(object.serialize()), contentType);
    } else {
        // A query string has the same name=value&name=value shape as a URL-encoded form, so an
        // empty URI serves to build it.
        setBody(request, to_utf8string(withQuery({}, fields).query()),
                string_t(media::kUrlEncoded) + _XPLATSTR("; charset=utf-8"));
    }
}

/// Refuses a header that the library would send wrongly, as it sends every text as it stands: a line break,
/// which starts a new header; a name that is not a token, which makes another header of it or none; a
/// control character in a value; one of the library's own headers among those that the caller gave; or one
/// of the client's own among the caller's defaults. The messages never show a value, which may be a secret,
/// nor a name that is not a token, which may hold one.
void refuseUnsendableHeaders(const web::http::http_headers& headers, const ApiClient::Parameters& given,
                             const ApiConfiguration::Headers& defaults) {
    // The merged headers no longer tell who set what, so the caller's own and the defaults are
    // each checked at their source.
    for (const auto& [name, value] : given) {
        if (isLibraryHeader(name)) {
            refuse(_XPLATSTR("Cannot have the HTTP library's own header ") + name);
        }
    }
    for (const auto& [name, value] : defaults) {
        if (isClientHeader(name)) {
            refuse(_XPLATSTR("Cannot have the client's own header ") + name);
        }
    }
    constexpr utility::char_t kLineBreaks[] = _XPLATSTR("\r\n");
    for (const auto& [name, value] : headers) {
        if (name.find_first_of(kLineBreaks) != string_t::npos) {
            refuse(_XPLATSTR("Cannot have a line break in a header name"));
        }
        // Past this test the name is a plain token, so the messages below may quote it.
        if (!isHeaderToken(name)) {
            refuse(_XPLATSTR("Cannot have a header name that is not a token"));
        }
        if (value.find_first_of(kLineBreaks) != string_t::npos) {
            refuse(_XPLATSTR("Cannot have a line break in the value of header ") + name);
        }
        if (hasControlCharacter(value)) {
            refuse(_XPLATSTR("Cannot have a control character in the value of header ") + name);
        }
    }
}

}  // namespace

ApiClient::ApiClient(std::shared_ptr<const ApiConfiguration> configuration, ResponseHandler responseHandler)
    : responseHandler_(std::move(responseHandler)), configuration_(std::move(configuration)) {}

std::shared_ptr<const ApiConfiguration> ApiClient::getConfiguration() const {
    return configuration_;
}

// Swaps the pointer without a lock, so it must not run while another thread is using this client.
void ApiClient::setConfiguration(std::shared_ptr<const ApiConfiguration> configuration) {
    configuration_ = std::move(configuration);
}

const ApiClient::ResponseHandler& ApiClient::getResponseHandler() const {
    return responseHandler_;
}

string_t ApiClient::parameterToString(string_t value) {
    return value;
}

string_t ApiClient::parameterToString(int32_t value) {
    return ModelBase::toString(value);
}

string_t ApiClient::parameterToString(int64_t value) {
    return ModelBase::toString(value);
}

string_t ApiClient::parameterToString(float value) {
    return fixedNotation(value);
}

string_t ApiClient::parameterToString(double value) {
    return fixedNotation(value);
}

// A raw character pointer converts to bool in preference to string_t, so a literal must be wrapped
// in a string_t first, or it comes out as "true".
string_t ApiClient::parameterToString(bool value) {
    return value ? _XPLATSTR("true") : _XPLATSTR("false");
}

string_t ApiClient::parameterToString(const utility::datetime& value) {
    return ModelBase::toString(value);
}

string_t ApiClient::parameterToString(const std::vector<string_t>& values) {
    string_t text;
    // Empty for the first item only, so "a" and "b" give "a, b" and an empty list gives an empty
    // text.
    const utility::char_t* separator = _XPLATSTR("");
    for (const auto& value : values) {
        text.append(separator).append(value);
        separator = _XPLATSTR(", ");
    }
    return text;
}

pplx::task<web::http::http_response> ApiClient::callApi(const string_t& path, const string_t& method,
                                                        const Parameters& queryParameters,
                                                        std::shared_ptr<model::IHttpBody> body,
                                                        const Parameters& headerParameters,
                                                        const Parameters& formParameters,
                                                        const FileParameters& fileParameters,
                                                        const string_t& contentType) const {
    // A body excludes both other kinds, but form fields and files may go together, since a
    // multipart form holds both.
    if (body && !formParameters.empty()) {
        refuse(_XPLATSTR("Cannot have body and form params"));
    }
    if (body && !fileParameters.empty()) {
        refuse(_XPLATSTR("Cannot have body and file params"));
    }
    // The comparison is exact, so a type that already carries a boundary is refused; the boundary
    // comes from the form built below.
    if (!fileParameters.empty() && contentType != media::kMultipart) {
        refuse(_XPLATSTR("Operations with file parameters must be called with multipart/form-data"));
    }

    // Made anew for each call, so a configuration set since the last one takes effect.
    web::http::client::http_client client(configuration_->getBaseUrl(), configuration_->getHttpConfig());

    http_request request(method);
    request.set_request_uri(withQuery(web::uri(path), queryParameters).to_uri());

    auto& headers = request.headers();
    for (const auto& [name, value] : headerParameters) {
        // Header names ignore case but the map's keys do not: given both "Accept" and "accept",
        // add joins their values with a comma.
        headers.add(name, value);
    }
    // A User-Agent from the caller wins. Without this test, add would append the configured one to
    // it.
    if (!headers.has(web::http::header_names::user_agent)) {
        headers.add(web::http::header_names::user_agent, configuration_->getUserAgent());
    }

    if (!fileParameters.empty()) {
        setMultipartBody(request, formParameters, fileParameters);
    } else if (body) {
        setBody(request, *body, contentType);
    } else if (!formParameters.empty()) {
        // With no fields either, no body is set and the content type goes unused.
        setFormBody(request, formParameters, contentType);
    }

    // Last, so that it sees the body's Content-Type too.
    refuseUnsendableHeaders(headers, headerParameters, configuration_->getDefaultHeaders());
    return client.request(request);
}

}  // namespace norvane::kiv::client::api
