/*
 * Holds what concurrent tasks share: fixed settings, the token helper, the log and the failures
 * not yet posted. Each attempt asks for a fresh configuration, while log entries and failures
 * collect here until someone extracts or posts them. Two mutexes are used, so that a slow token
 * request does not hold up threads that only add to the log.
 */
#include "host/kiv_util/TaskContext.h"

#include <utility>

#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/KivUtil.h"

namespace Vorn {
namespace {

/// Sixteen uploads on loopback reach half of curl's rate with the library's 64 KiB, and 0.85 of it with this.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

web::web_proxy ProxyFrom(const utility::string_t& url) {
    // The library's own refusal would quote the password.
    if (!web::uri::validate(url) || web::uri(url).host().empty()) {
        // Also covers a URL that parses but names no host.
        throw GeneralException("The proxy URL is not valid.");
    }
    web::uri_builder address(url);
    const utility::string_t login = address.user_info();
    // The login leaves the address and is handed over separately as credentials.
    web::web_proxy proxy(address.set_user_info({}).to_uri());
    if (!login.empty()) {
        // Without a colon the whole login is the user name and the password is empty; both limits
        // keep `substr` within range. The split comes before the decoding, so that an encoded
        // colon in the name does not count: "me:p%40ss" gives "me" and "p@ss".
        const auto colon = std::min(login.find(_XPLATSTR(':')), login.size());
        proxy.set_credentials({web::uri::decode(login.substr(0, colon)),
                               web::uri::decode(login.substr(std::min(colon + 1, login.size())))});
    }
    return proxy;
}

web::http::client::http_client_config HttpConfig(std::chrono::seconds timeout) {
    web::http::client::http_client_config config;
    config.set_timeout(timeout);
    config.set_validate_certificates(true);
    // Following one would turn a POST into a GET, take the token to another host, and report success.
    config.set_max_redirects(0);
    config.set_chunksize(kChunkBytes);
    // With no proxy URL the library's default proxy setting stays in force.
    if (const UTF16String proxyUrl = KivUtil::ProxyUrl(); !proxyUrl.IsEmpty()) {
        config.set_proxy(ProxyFrom(KivStringUtil::ToKivString(proxyUrl)));
    }
    return config;
}

}  // namespace

std::shared_ptr<const api::ApiConfiguration> TaskContext::MakeConfiguration(bool refreshToken) {
    web::http::http_headers headers;
    for (const auto& [name, value] : settings_.customHeaders) {
        headers.add(KivStringUtil::ToKivString(name), KivStringUtil::ToKivString(value));
    }
    if (ITokenHelper* helper = settings_.tokenHelper) {
        // One call at a time reaches the helper, whichever task makes it.
        const std::lock_guard lock(tokenMutex_);
        const UTF8String token = refreshToken ? helper->RefreshAccessToken() : helper->AccessToken();
        // Assignment replaces an Authorization among the custom headers, where `add` would append
        // the token to its value.
        headers[web::http::header_names::authorization] =
            _XPLATSTR("Bearer ") + KivStringUtil::ToKivString(token);
    }

    auto configuration = std::make_shared<api::ApiConfiguration>(HttpConfig(settings_.timeout));
    configuration->setBaseUrl(settings_.endpoint);
    configuration->setUserAgent(_XPLATSTR("Vorn"));
    configuration->getDefaultHeaders().insert(headers.begin(), headers.end());
    return configuration;
}

void TaskContext::AddLogEntry(web::json::value entry) {
    // A task that logs nothing hands over null, which must not become an element of the log.
    if (!entry.is_null()) {
        const std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }
}

web::json::value TaskContext::ExtractLog() {
    web::json::value log = web::json::value::object();
    if (settings_.logOption != KivLogOptionEnum::None) {
        const std::lock_guard lock(mutex_);
        // Takes the entries out, so the next call returns just those added since. The key is
        // present even when there are none.
        log[KivUtil::Logging::Keys::Tasks] = web::json::value::array(std::exchange(log_, {}));
    }
    return log;
}

void TaskContext::SetEventManager(const EventManager* eventManager) {
    const std::lock_guard lock(mutex_);
    eventManager_ = eventManager;
}

void TaskContext::AddFailure(const utility::string_t& summary) {
    const std::lock_guard lock(mutex_);
    failures_.emplace_back(KivStringUtil::ToString(summary)).SetReporter(settings_.role);
}

void TaskContext::PostFailures() {
    std::unique_lock lock(mutex_);
    const EventManager* eventManager = eventManager_;
    // Without an event manager the failures stay queued for a later call.
    if (!eventManager) {
        return;
    }
    const std::vector<HttpException> failures = std::exchange(failures_, {});
    // Posting runs foreign code. If that added a failure or log entry while the mutex was held,
    // the thread would deadlock, as the mutex is not recursive.
    lock.unlock();
    for (const HttpException& failure : failures) {
        eventManager->Post(ExceptionEvent(ExceptionEvent::EventTypeEnum::Error, failure));
    }
}

}  // namespace Vorn
