#pragma once

#include <concepts>
#include <string>

#include <cpprest/asyncrt_utils.h>

namespace norvane::kiv::client {

/// The UTF-8 form of `text`, in which each byte that `mustEncode` picks is written as "%XX".
std::string percentEncode(const utility::string_t& text, std::predicate<char> auto mustEncode) {
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : utility::conversions::to_utf8string(text)) {
        if (mustEncode(character)) {
            const auto byte = static_cast<unsigned char>(character);
            encoded += {'%', kHexDigits[byte / 16], kHexDigits[byte % 16]};
        } else {
            encoded += character;
        }
    }
    return encoded;
}

}  // namespace norvane::kiv::client
