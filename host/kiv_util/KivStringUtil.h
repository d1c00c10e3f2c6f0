#pragma once

#include <string>

#include <cpprest/details/basic_types.h>

#include "host/api/Strings.h"

/// Converts between the host's strings and the service client's.
namespace Vorn::KivStringUtil {

// What is ill-formed comes out as U+FFFD, so the result is fit for JSON.
VORN_KIV_UTIL_API utility::string_t ToKivString(const UTF8String& text);
VORN_KIV_UTIL_API utility::string_t ToKivString(const UTF16String& text);
VORN_KIV_UTIL_API UTF16String ToUTF16String(const utility::string_t& text);

/// As UTF-8.
VORN_KIV_UTIL_API std::string ToString(utility::string_t text);

}  // namespace Vorn::KivStringUtil
