#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/Export.h"

namespace Vorn {

/// A text of the host. Its code units are kept as given, well-formed or not, and ordered by value.
template <class Char>
class VORN_EXPORT BasicString {
public:
    BasicString() = default;
    BasicString(const Char* text) : value_(text) {}
    BasicString(std::basic_string<Char> text) : value_(std::move(text)) {}

    const std::basic_string<Char>& Value() const { return value_; }
    bool IsEmpty() const { return value_.empty(); }

    friend auto operator<=>(const BasicString&, const BasicString&) = default;

private:
    std::basic_string<Char> value_;
};

using UTF8String = BasicString<char>;
using UTF16String = BasicString<char16_t>;

struct NameValuePairW {
    UTF16String name;
    UTF16String value;

    friend bool operator==(const NameValuePairW&, const NameValuePairW&) = default;
};

using NameValuePairSetW = std::vector<NameValuePairW>;

namespace StringUtil {

// The conversions never fail: what is ill-formed comes out as U+FFFD.
VORN_API UTF16String ToUTF16(const UTF8String& text);
VORN_API UTF8String ToUTF8(const UTF16String& text);

VORN_API UTF16String FromInt(int value);
VORN_API UTF16String FromSizet(std::uint64_t value);

/// Indents JSON that has no white space between its tokens: one value to a line, one tab to a level.
VORN_API UTF8String PrettyJSONString(std::string_view compact);

}  // namespace StringUtil

namespace DemangleUtil {

/// The class name, as the source spells it, behind a `std::type_info::name()`.
VORN_API UTF8String DemangledClassName(const char* typeName);

}  // namespace DemangleUtil

namespace Util {

/// The text of a new random UUID.
VORN_API UTF8String GenerateUUID();

}  // namespace Util

}  // namespace Vorn
