/*
 * Strips text, JSON records and HTTP headers of what a log must not hold. The text overload does
 * the actual cutting, and the JSON and header overloads pass their strings through it. It works in
 * two steps whose order matters: the query goes first, then the user information of each authority
 * that is left.
 */
#include "host/kiv_util/Redaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "client/runtime/HeaderRules.h"
#include "host/kiv_util/KivStringUtil.h"

namespace Vorn {
namespace {

using web::json::value;

// The list names what may be shown, so a header that is not in it has its value hidden by default.
constexpr std::array kShownHeaders{
    _XPLATSTR("Content-Encoding"),
    _XPLATSTR("Content-Length"),
    _XPLATSTR("Content-Type"),
    _XPLATSTR("Date"),
    _XPLATSTR("ETag"),
    _XPLATSTR("Retry-After"),
};

}  // namespace

utility::string_t Redacted(const utility::string_t& text) {
    constexpr std::string_view kAuthority = "//";
    constexpr auto kNone = std::string::npos;

    std::string shown = KivStringUtil::ToString(text);
    // Without a match this is the end of the text, and the erase below removes nothing. A "?" at
    // the very end has no next character and stays.
    const auto query = std::ranges::adjacent_find(shown, [](char mark, char next) {
        return mark == '?' && !std::isspace(static_cast<unsigned char>(next));
    });
    // Must come before the loop: in "//host?to=a@b" the "@" of the query would otherwise pass for
    // the end of user information, and the host would be cut.
    shown.erase(query, shown.end());

    for (auto host = shown.find(kAuthority); host != kNone; host = shown.find(kAuthority, host)) {
        host += kAuthority.size();
        if (const auto at = shown.rfind('@', shown.find('/', host)); at != kNone && at >= host) {
            shown.erase(host, at + 1 - host);
        }
    }
    return KivStringUtil::ToKivString(UTF8String(std::move(shown)));
}

// Walks arrays and objects recursively, moving each member out and its redacted form back in.
// Numbers, booleans and null come back unchanged.
value Redacted(value json) {
    if (json.is_string()) {
        return value::string(Redacted(json.as_string()));
    }
    if (json.is_array()) {
        for (value& element : json.as_array()) {
            element = Redacted(std::move(element));
        }
    } else if (json.is_object()) {
        for (auto& [key, member] : json.as_object()) {
            member = Redacted(std::move(member));
        }
    }
    return json;
}

value Redacted(const web::http::http_headers& headers) {
    value json = value::object();
    for (const auto& header : headers) {
        const bool isShown = std::ranges::any_of(kShownHeaders, [&](const utility::char_t* name) {
            return norvane::kiv::client::api::isSameHeaderName(header.first, name);
        });
        // A hidden header still appears by name, so the log tells that it was there. Names and
        // shown values are redacted too.
        json[Redacted(header.first)] = value::string(isShown ? Redacted(header.second) : utility::string_t());
    }
    return json;
}

}  // namespace Vorn
