#include "host/api/Strings.h"

#include <algorithm>
#include <iterator>

#include <boost/core/demangle.hpp>
#include <boost/locale/utf.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace Vorn {
namespace {

template <class To, class From>
std::basic_string<To> Transcode(const std::basic_string<From>& text) {
    namespace utf = boost::locale::utf;
    constexpr utf::code_point kReplacement = 0xFFFD;

    std::basic_string<To> result;
    result.reserve(text.size());
    for (auto next = text.begin(); next != text.end();) {
        const auto start = next;
        utf::code_point point = utf::utf_traits<From>::decode(next, text.end());
        if (point == utf::illegal || point == utf::incomplete) {
            // Give up one code unit only: the next one may begin a good character.
            point = kReplacement;
            next = std::next(start);
        }
        utf::utf_traits<To>::encode(point, std::back_inserter(result));
    }
    return result;
}

/// The length, both quotes included, of the JSON string that `json` begins with.
std::size_t StringLength(std::string_view json) {
    std::size_t end = 1;
    while ((end = json.find_first_of("\"\\", end)) < json.size() && json[end] == '\\') {
        end += 2;
    }
    return std::min(end, json.size() - 1) + 1;
}

/// The length of the token that `json` begins with: a string, an empty container, a punctuation mark, or the
/// whole run of a number or literal. A payload runs to hundreds of megabytes, so runs are copied whole.
std::size_t TokenLength(std::string_view json) {
    constexpr std::string_view kPunctuation = "\"{}[],:";
    if (json.front() == '"') {
        return StringLength(json);
    }
    if (json.starts_with("{}") || json.starts_with("[]")) {
        return 2;
    }
    return kPunctuation.find(json.front()) != std::string_view::npos
               ? 1
               : std::min(json.find_first_of(kPunctuation), json.size());
}

/// Passes the indented form of `json` to `write`, piece by piece.
template <class Write>
void Indent(std::string_view json, Write write) {
    std::string lineBreak = "\n";
    while (!json.empty()) {
        const char first = json.front();
        const std::string_view token = json.substr(0, TokenLength(json));
        const bool isEmptyContainer = token == "{}" || token == "[]";
        json.remove_prefix(token.size());

        if ((first == '}' || first == ']') && lineBreak.size() > 1) {
            lineBreak.pop_back();
            write(lineBreak);
        }
        write(token);
        if ((first == '{' || first == '[') && !isEmptyContainer) {
            write(lineBreak += '\t');
        } else if (first == ',') {
            write(lineBreak);
        } else if (first == ':') {
            write(" ");
        }
    }
}

}  // namespace

UTF16String StringUtil::ToUTF16(const UTF8String& text) {
    return Transcode<char16_t>(text.Value());
}

UTF8String StringUtil::ToUTF8(const UTF16String& text) {
    return Transcode<char>(text.Value());
}

UTF16String StringUtil::FromInt(int value) {
    return ToUTF16(std::to_string(value));
}

UTF16String StringUtil::FromSizet(std::uint64_t value) {
    return ToUTF16(std::to_string(value));
}

UTF8String StringUtil::PrettyJSONString(std::string_view compact) {
    // A payload runs to hundreds of megabytes, so it is measured first and never reallocated.
    std::size_t size = 0;
    Indent(compact, [&](std::string_view piece) { size += piece.size(); });
    std::string pretty;
    pretty.reserve(size);
    Indent(compact, [&](std::string_view piece) { pretty += piece; });
    return pretty;
}

UTF8String DemangleUtil::DemangledClassName(const char* typeName) {
    return boost::core::demangle(typeName);
}

UTF8String Util::GenerateUUID() {
    return to_string(boost::uuids::random_generator()());
}

}  // namespace Vorn
