#include "host/api/Strings.h"

#include <array>
#include <cstring>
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

/// The bytes that end a run of a number or a literal: the punctuation of JSON, and the quote that opens a
/// string.
constexpr std::array<bool, 256> kEndsRun = [] {
    std::array<bool, 256> ends{};
    for (const char mark : std::string_view("\"{}[],:")) {
        ends[static_cast<unsigned char>(mark)] = true;
    }
    return ends;
}();

/// Where the JSON string that begins at `open` ends, just past its closing quote; `end` if it never closes.
/// A quote after an odd number of backslashes is part of the string; the opening quote stops the count.
const char* StringEnd(const char* open, const char* end) {
    for (const char* quote = open + 1;; ++quote) {
        quote = static_cast<const char*>(std::memchr(quote, '"', static_cast<std::size_t>(end - quote)));
        if (!quote) {
            return end;
        }
        const char* backslashes = quote;
        while (backslashes[-1] == '\\') {
            --backslashes;
        }
        if ((quote - backslashes) % 2 == 0) {
            return quote + 1;
        }
    }
}

/// Writes the indented form. A mark goes out with the line break that follows it, in one piece.
class IndentedText {
public:
    explicit IndentedText(std::string& out) : out_(out) {}

    void Copy(const char* begin, const char* end) {
        out_.append(begin, static_cast<std::size_t>(end - begin));
    }
    void Copy(std::string_view text) { out_ += text; }
    void BreakLine(std::size_t depth) { out_.append(LineBreak(depth), 1, depth + 1); }
    void BreakLineAfter(char mark, std::size_t depth) { out_.append(LineBreak(depth, mark), 0, depth + 2); }

private:
    const std::string& LineBreak(std::size_t depth, char mark = ' ') {
        if (lineBreak_.size() < depth + 2) {
            lineBreak_.resize(2 * depth + 2, '\t');
        }
        lineBreak_[0] = mark;
        return lineBreak_;
    }

    std::string& out_;
    /// A place for a mark, a line break, and as many tabs as the deepest level so far needs.
    std::string lineBreak_ = " \n";
};

/// Walks compact JSON and hands its indented form to `out`: runs of bytes as they stand, marks, and line
/// breaks with the depth that follows them. One value goes to a line, one tab to a level.
void Indent(std::string_view json, IndentedText& out) {
    std::size_t depth = 0;
    const char* next = json.data();
    const char* const end = next + json.size();
    while (next != end) {
        const char* const run = next;
        while (next != end && !kEndsRun[static_cast<unsigned char>(*next)]) {
            ++next;
        }
        out.Copy(run, next);
        if (next == end) {
            break;
        }
        switch (const char mark = *next++; mark) {
            case '"': {
                const char* const open = next - 1;
                next = StringEnd(open, end);
                out.Copy(open, next);
                break;
            }
            case '{':
            case '[':
                if (next != end && *next == (mark == '{' ? '}' : ']')) {
                    out.Copy(next - 1, next + 1);
                    ++next;
                } else {
                    out.BreakLineAfter(mark, ++depth);
                }
                break;
            case '}':
            case ']':
                // A closing mark without an opening one stays on its line.
                if (depth > 0) {
                    out.BreakLine(--depth);
                }
                out.Copy(next - 1, next);
                break;
            case ',': out.BreakLineAfter(mark, depth); break;
            case ':': out.Copy(": "); break;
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
    // The indented form of a payload is less than twice as long. Where the system gives memory only as it
    // is first written, as Linux does, room that is reserved and never written costs address space alone,
    // so a guess on the safe side costs less than counting first; elsewhere it counts against the memory
    // that may be committed until the text is freed. A text that outgrows it is moved once.
    std::string pretty;
    pretty.reserve(2 * compact.size());
    IndentedText text(pretty);
    Indent(compact, text);
    return pretty;
}

UTF8String DemangleUtil::DemangledClassName(const char* typeName) {
    return boost::core::demangle(typeName);
}

UTF8String Util::GenerateUUID() {
    return to_string(boost::uuids::random_generator()());
}

}  // namespace Vorn
