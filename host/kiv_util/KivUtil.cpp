/*
 * Takes exchange URLs apart and holds the proxy setting of the process. The three piece getters
 * each run the whole of `Parse` and pick one field, so a text that it rejects gives empty strings,
 * not an exception. The proxy is shared state behind its own mutex.
 */
#include "host/kiv_util/KivUtil.h"

#include <mutex>

#include <cpprest/uri.h>

namespace Vorn::KivUtil {
namespace {

std::mutex proxyMutex;
UTF16String proxyUrl;

struct ExchangeUrl {
    utility::string_t endpoint;
    utility::string_t containerId;
    utility::string_t filter;
};

ExchangeUrl Parse(const utility::string_t& text) try {
    const utility::string_t version = _XPLATSTR("/v1/");
    const web::uri url(text);
    const utility::string_t& path = url.path();

    // The endpoint's own path may hold the version too, so try each place in turn.
    for (auto start = path.find(version); start != path.npos; start = path.find(version, start + 1)) {
        // For `/v1/collections/c/exchanges/e` this gives four segments, and dropping the first two
        // leaves `exchanges` and `e`, the same as for the shorter form.
        auto segments = web::uri::split_path(path.substr(start + version.size()));
        if (segments.size() > 2 && segments[0] == _XPLATSTR("collections")) {
            segments.erase(segments.begin(), segments.begin() + 2);
        }
        if (segments.empty() || segments.size() > 2 || segments[0] != _XPLATSTR("exchanges")) {
            continue;
        }
        const std::size_t pathStart =
            std::min(text.find_first_of(_XPLATSTR("?#")), text.size()) - path.size();
        ExchangeUrl parsed{.endpoint = text.substr(0, pathStart + start)};
        if (segments.size() == 2) {
            parsed.containerId = web::uri::decode(segments[1]);
        } else {
            // Not `split_query`, which also splits at a semicolon: a filter may hold one.
            const utility::string_t query = _XPLATSTR('&') + url.query();
            // The ampersand put before the query lets this match a first parameter too, but not a
            // name that merely ends in `filters`.
            const utility::string_t key = _XPLATSTR("&filters=");
            if (const auto found = query.find(key); found != query.npos) {
                const utility::string_t rest = query.substr(found + key.size());
                // Cut before decoding, so that an ampersand written as `%26` stays in the filter.
                parsed.filter = web::uri::decode(rest.substr(0, rest.find(_XPLATSTR('&'))));
            }
        }
        return parsed;
    }
    return {};
} catch (const web::uri_exception&) {
    return {};
}

}  // namespace

utility::string_t ParseEndpoint(const utility::string_t& exchangeUrl) {
    return Parse(exchangeUrl).endpoint;
}

utility::string_t ParseExchangeContainerId(const utility::string_t& exchangeUrl) {
    return Parse(exchangeUrl).containerId;
}

utility::string_t ParseExchangeFilter(const utility::string_t& exchangeUrl) {
    return Parse(exchangeUrl).filter;
}

CloudEnvironment URLFrom(const utility::string_t& exchangeUrl) {
    return {ParseEndpoint(exchangeUrl)};
}

UTF16String ProxyUrl() {
    const std::lock_guard lock(proxyMutex);
    // The copy is made before the lock is released.
    return proxyUrl;
}

void SetProxyUrl(const UTF16String& url) {
    const std::lock_guard lock(proxyMutex);
    proxyUrl = url;
}

}  // namespace Vorn::KivUtil
