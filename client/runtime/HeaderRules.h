#pragma once

// What HTTP allows of a header: how its names compare, which names it takes, and which values it carries;
// and which headers the client and its HTTP library write themselves, which a caller may not give.

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>

#include <cpprest/details/basic_types.h>

namespace norvane::kiv::client::api {

/// Whether two header names are the same: HTTP compares them without letter case, which it takes to be ASCII.
inline bool isSameHeaderName(std::basic_string_view<utility::char_t> one,
                             std::basic_string_view<utility::char_t> other) {
    const auto lower = [](utility::char_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return std::ranges::equal(one, other, {}, lower, lower);
}

/// Whether the HTTP library writes the header itself: those that frame a message, and where it goes and
/// whether the connection stays. From a caller, each of them breaks the message or the reading of its
/// answer, or sends it elsewhere.
inline bool isLibraryHeader(std::basic_string_view<utility::char_t> name) {
    constexpr std::array kNames{_XPLATSTR("Content-Length"), _XPLATSTR("Transfer-Encoding"),
                                _XPLATSTR("Expect"), _XPLATSTR("Host"), _XPLATSTR("Connection")};
    return std::ranges::any_of(kNames,
                               [&](const utility::char_t* own) { return isSameHeaderName(name, own); });
}

/// Whether the client writes the header itself, from the operation and its body, which are never
/// compressed. From a caller's defaults, each would replace or contradict the client's own.
inline bool isClientHeader(std::basic_string_view<utility::char_t> name) {
    constexpr std::array kNames{_XPLATSTR("Accept"), _XPLATSTR("Content-Type"),
                                _XPLATSTR("Content-Encoding")};
    return std::ranges::any_of(kNames,
                               [&](const utility::char_t* own) { return isSameHeaderName(name, own); });
}

/// Whether a name can stand as an HTTP header's: a token, of one character at least.
inline bool isHeaderToken(std::basic_string_view<utility::char_t> name) {
    constexpr std::basic_string_view<utility::char_t> kMarks = _XPLATSTR("!#$%&'*+-.^_`|~");
    return !name.empty() && std::ranges::all_of(name, [&](utility::char_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kMarks.find(c) != kMarks.npos;
    });
}

/// Whether a header value holds a control character, which HTTP does not carry: all but horizontal tab.
inline bool hasControlCharacter(std::basic_string_view<utility::char_t> value) {
    return std::ranges::any_of(value, [](utility::char_t c) {
        const auto code =
            static_cast<std::make_unsigned_t<utility::char_t>>(c);  // UTF-8 bytes count as 0x80 up.
        return (code < 0x20 && code != '\t') || code == 0x7F;
    });
}

}  // namespace norvane::kiv::client::api
