#pragma once

#include <map>
#include <utility>

#include <cpprest/http_client.h>

namespace norvane::kiv::client::api {

/// Where and how the service is reached. It has no lock: fill it, then share it as a constant.
class ApiConfiguration {
public:
    using Headers = std::map<utility::string_t, utility::string_t>;

    ApiConfiguration() = default;
    explicit ApiConfiguration(web::http::client::http_client_config httpConfig)
        : httpConfig_(std::move(httpConfig)) {}
    virtual ~ApiConfiguration() = default;

    /// The root of every request's URI: scheme, host and, if there is one, a base path.
    utility::string_t getBaseUrl() const { return baseUrl_; }
    void setBaseUrl(utility::string_t value) { baseUrl_ = std::move(value); }

    /// What every API operation sends, unless it has a header of exactly that name itself.
    Headers& getDefaultHeaders() { return defaultHeaders_; }
    const Headers& getDefaultHeaders() const { return defaultHeaders_; }

    /// Time-out, proxy, redirects and the like. The library's default follows redirects, and takes every
    /// header along, so a configuration that carries a token should turn them off.
    const web::http::client::http_client_config& getHttpConfig() const { return httpConfig_; }

    utility::string_t getUserAgent() const { return userAgent_; }
    void setUserAgent(utility::string_t value) { userAgent_ = std::move(value); }

    /// Empty if `prefix` has no key. Keys are only kept here; no request carries them.
    utility::string_t getApiKey(const utility::string_t& prefix) const {
        const auto found = apiKeys_.find(prefix);
        return found == apiKeys_.end() ? utility::string_t() : found->second;
    }
    void setApiKey(const utility::string_t& prefix, const utility::string_t& key) { apiKeys_[prefix] = key; }

private:
    utility::string_t baseUrl_;
    Headers defaultHeaders_;
    std::map<utility::string_t, utility::string_t> apiKeys_;
    web::http::client::http_client_config httpConfig_;
    utility::string_t userAgent_;
};

}  // namespace norvane::kiv::client::api
