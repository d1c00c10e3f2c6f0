/*
 * Converts between the host's UTF-8 and UTF-16 strings and the client library's string type, with
 * a short way for plain ASCII.
 */
#include "host/kiv_util/KivStringUtil.h"

#include <algorithm>

#include <cpprest/asyncrt_utils.h>

namespace Vorn::KivStringUtil {

utility::string_t ToKivString(const UTF8String& text) {
    const std::string& bytes = text.Value();
    // The byte is taken as unsigned because a signed one above 0x7F would be negative and pass for
    // ASCII.
    if (std::ranges::all_of(bytes, [](unsigned char byte) { return byte < 0x80; })) {
        return {bytes.begin(), bytes.end()};
    }
    return ToKivString(StringUtil::ToUTF16(text));
}

utility::string_t ToKivString(const UTF16String& text) {
    return utility::conversions::to_string_t(StringUtil::ToUTF8(text).Value());
}

UTF16String ToUTF16String(const utility::string_t& text) {
    return StringUtil::ToUTF16(ToString(text));
}

std::string ToString(utility::string_t text) {
    return utility::conversions::to_utf8string(std::move(text));
}

}  // namespace Vorn::KivStringUtil
