#pragma once

#include <cpprest/details/basic_types.h>

#include "host/api/Strings.h"

namespace Vorn::KivUtil {

// An exchange URL is `<endpoint>/v1/collections/<collection>/exchanges/<id>` or
// `<endpoint>/v1/exchanges/<id>`, or either with `?filters=<text>` in place of `/<id>`. These give its
// pieces, the last two percent-decoded. A piece that the URL lacks is empty, and so are all three for a text
// of another form.
VORN_KIV_UTIL_API utility::string_t ParseEndpoint(const utility::string_t& exchangeUrl);
VORN_KIV_UTIL_API utility::string_t ParseExchangeContainerId(const utility::string_t& exchangeUrl);
VORN_KIV_UTIL_API utility::string_t ParseExchangeFilter(const utility::string_t& exchangeUrl);

/// The deployment of the service that a URL leads to.
struct CloudEnvironment {
    utility::string_t endpoint;
};

VORN_KIV_UTIL_API CloudEnvironment URLFrom(const utility::string_t& exchangeUrl);

/// The proxy of the whole process, as `http://[user:password@]host:port`; empty for none. Any thread may read
/// or set it, and every attempt of a task reads it anew.
VORN_KIV_UTIL_API UTF16String ProxyUrl();
VORN_KIV_UTIL_API void SetProxyUrl(const UTF16String& url);

/// The members of the log and statistics files.
namespace Logging::Keys {

inline constexpr auto ErrorSummary = _XPLATSTR("ErrorSummary");
inline constexpr auto ExchangeUrl = _XPLATSTR("Exchange URL");
inline constexpr auto Statistics = _XPLATSTR("Statistics");
inline constexpr auto Tasks = _XPLATSTR("Tasks");
inline constexpr auto UnsupportedSCOs = _XPLATSTR("UnsupportedSCOs");

}  // namespace Logging::Keys

}  // namespace Vorn::KivUtil
