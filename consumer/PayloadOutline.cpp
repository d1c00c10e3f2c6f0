#include "consumer/PayloadOutline.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <cpprest/json.h>

#include "workflow/Fail.h"

namespace Vorn {
namespace {

bool IsJsonSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// An open file read from its start, a buffer at a time. A failed read ends it early, which the checker then
/// finds to be text cut short.
class FileStream {
public:
    explicit FileStream(const OpenFile& file) : file_(file) { Fill(); }

    bool IsAtEnd() const { return next_ == end_; }
    /// The next byte, and 0 at the end.
    unsigned char Peek() const { return IsAtEnd() ? 0 : static_cast<unsigned char>(*next_); }
    unsigned char Take() {
        const unsigned char c = Peek();
        if (!IsAtEnd() && ++next_ == end_) [[unlikely]] {
            Fill();
        }
        return c;
    }
    std::uint64_t Tell() const { return start_ + static_cast<std::uint64_t>(next_ - buffer_.data()); }
    bool HasFailed() const { return hasFailed_; }

    /// Past the bytes that `is` takes, going through the buffer without a test of its end for each byte:
    /// indented text is much of it whitespace.
    template <class Predicate>
    void SkipWhile(const Predicate& is) {
        while (!IsAtEnd()) {
            const char* at = next_;
            while (at != end_ && is(static_cast<unsigned char>(*at))) {
                ++at;
            }
            const bool isDone = at != end_;
            next_ = at;
            if (isDone) {
                return;
            }
            Fill();
        }
    }
    void SkipSpace() { SkipWhile(IsJsonSpace); }
    /// Past the bytes of a text that need no second look, eight at a time: all but a quote, a backslash, a
    /// control character and what is not ASCII.
    void SkipPlainText() {
        constexpr std::uint64_t kOnes = 0x0101010101010101U;
        const auto hasByteBelow = [](std::uint64_t word, std::uint64_t bound) {
            return (word - kOnes * bound) & ~word;
        };
        while (!IsAtEnd()) {
            for (std::uint64_t word = 0; end_ - next_ >= 8; next_ += 8) {
                std::memcpy(&word, next_, sizeof word);
                if ((hasByteBelow(word, 0x20) | hasByteBelow(word ^ (kOnes * '"'), 1) |
                     hasByteBelow(word ^ (kOnes * '\\'), 1) | word) &
                    (kOnes * 0x80)) {
                    break;
                }
            }
            while (next_ != end_ && IsPlain(static_cast<unsigned char>(*next_))) {
                ++next_;
            }
            if (next_ != end_) {
                return;
            }
            Fill();
        }
    }

private:
    static bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

    [[gnu::noinline]] void Fill() {
        start_ += static_cast<std::uint64_t>(end_ - buffer_.data());
        const long long read = file_.ReadAt(start_, buffer_);
        hasFailed_ |= read < 0;
        next_ = buffer_.data();
        end_ = next_ + (read > 0 ? read : 0);
    }

    static constexpr std::size_t kBufferBytes = std::size_t{1} << 18;

    const OpenFile& file_;
    std::vector<char> buffer_ = std::vector<char>(kBufferBytes);
    std::uint64_t start_ = 0;
    const char* next_ = buffer_.data();
    const char* end_ = buffer_.data();
    bool hasFailed_ = false;
};

/// Checks JSON as RFC 8259 has it, and as its texts are UTF-8 without an overlong form, a surrogate or
/// anything beyond U+10FFFF, escapes included. Numbers are checked, not converted, so that any that JSON
/// allows passes as it stands. Nesting takes no stack of calls, however deep it goes.
class Checker {
public:
    explicit Checker(FileStream& stream) : stream_(stream) {}

    /// Whether the stream holds one value and nothing more. Counts the values at its first level.
    bool Document() {
        stream_.SkipSpace();
        isArray_ = stream_.Peek() == '[';
        for (;;) {
            if (!Value()) {
                return false;
            }
            // After a value: close what it ends, and go on to the next.
            for (bool isClosing = true; isClosing;) {
                count_ += containers_.size() == 1;
                if (containers_.empty()) {
                    stream_.SkipSpace();
                    return stream_.IsAtEnd();
                }
                stream_.SkipSpace();
                const unsigned char c = stream_.Take();
                const bool isObject = containers_.back();
                if (c == ',') {
                    isClosing = false;
                    if (isObject && !MemberName()) {
                        return false;
                    }
                } else if (c == Closing(isObject)) {
                    containers_.pop_back();
                } else {
                    return false;
                }
            }
        }
    }

    bool IsArray() const { return isArray_; }
    std::size_t Count() const { return count_; }

private:
    /// A scalar, or the opening of a container with its first member name. Empty containers count as
    /// scalars.
    bool Value() {
        for (;;) {
            stream_.SkipSpace();
            switch (stream_.Peek()) {
                case '"': return Text();
                case 't': return Literal("true");
                case 'f': return Literal("false");
                case 'n': return Literal("null");
                case '{':
                case '[': {
                    const bool isObject = stream_.Take() == '{';
                    stream_.SkipSpace();
                    if (stream_.Peek() == Closing(isObject)) {
                        stream_.Take();
                        return true;
                    }
                    containers_.push_back(isObject);
                    if (isObject && !MemberName()) {
                        return false;
                    }
                    break;
                }
                default: return Number();
            }
        }
    }

    bool MemberName() {
        stream_.SkipSpace();
        if (stream_.Peek() != '"' || !Text()) {
            return false;
        }
        stream_.SkipSpace();
        return stream_.Take() == ':';
    }

    bool Literal(std::string_view word) {
        for (const char c : word) {
            if (stream_.Take() != static_cast<unsigned char>(c)) {
                return false;
            }
        }
        return true;
    }

    bool Digits() {
        if (!IsDigit(stream_.Peek())) {
            return false;
        }
        stream_.SkipWhile(IsDigit);
        return true;
    }

    bool Number() {
        if (stream_.Peek() == '-') {
            stream_.Take();
        }
        if (stream_.Peek() == '0') {
            stream_.Take();
        } else if (!Digits()) {
            return false;
        }
        if (stream_.Peek() == '.') {
            stream_.Take();
            if (!Digits()) {
                return false;
            }
        }
        if (stream_.Peek() == 'e' || stream_.Peek() == 'E') {
            stream_.Take();
            if (stream_.Peek() == '+' || stream_.Peek() == '-') {
                stream_.Take();
            }
            return Digits();
        }
        return true;
    }

    bool Text() {
        stream_.Take();
        for (;;) {
            stream_.SkipPlainText();
            const unsigned char c = stream_.Take();
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                if (!Escape()) {
                    return false;
                }
            } else if (c < 0x80 || !Utf8Tail(c)) {
                return false;  // A control character, the end of the stream, or what is not UTF-8.
            }
        }
    }

    bool Escape() {
        const unsigned char c = stream_.Take();
        if (c != 'u') {
            return std::string_view("\"\\/bfnrt").find(static_cast<char>(c)) != std::string_view::npos &&
                   c != 0;
        }
        const std::optional<unsigned> unit = CodeUnit();
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
            return false;
        }
        if (*unit < 0xD800 || *unit > 0xDBFF) {
            return true;
        }
        // Half a surrogate pair must be followed by the other half.
        if (stream_.Take() != '\\' || stream_.Take() != 'u') {
            return false;
        }
        const std::optional<unsigned> low = CodeUnit();
        return low && *low >= 0xDC00 && *low <= 0xDFFF;
    }

    std::optional<unsigned> CodeUnit() {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = stream_.Take();
            const int digit = IsDigit(c)             ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            unit = unit * 16 + static_cast<unsigned>(digit);
        }
        return unit;
    }

    /// The rest of a character whose first byte is `lead`. The range of the second byte narrows where the
    /// first alone would allow what is not UTF-8.
    bool Utf8Tail(unsigned char lead) {
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        int following = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            following = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            following = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            following = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        for (int i = 0; i < following; ++i, low = 0x80, high = 0xBF) {
            const unsigned char c = stream_.Take();
            if (c < low || c > high) {
                return false;
            }
        }
        return true;
    }

    static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
    static unsigned char Closing(bool isObject) { return isObject ? '}' : ']'; }

    FileStream& stream_;
    /// Whether each open container is an object.
    std::vector<bool> containers_;
    bool isArray_ = false;
    std::size_t count_ = 0;
};

/// Where the text that stands before `end` ends, whitespace aside: searched backwards, a buffer at a time.
std::optional<std::uint64_t> EndOfTextBefore(const OpenFile& file, std::uint64_t end) {
    std::array<char, 4096> buffer{};
    while (end > 0) {
        const std::uint64_t start = end > buffer.size() ? end - buffer.size() : 0;
        const auto wanted = static_cast<std::size_t>(end - start);
        if (file.ReadAt(start, std::span(buffer.data(), wanted)) != static_cast<long long>(wanted)) {
            return std::nullopt;
        }
        for (std::size_t i = wanted; i > 0; --i) {
            if (!IsJsonSpace(static_cast<unsigned char>(buffer[i - 1]))) {
                return start + i;
            }
        }
        end = start;
    }
    return 0;
}

}  // namespace

PayloadOutline OutlinePayload(const OpenFile& file) {
    FileStream stream(file);
    Checker checker(stream);
    const bool isJson = checker.Document();
    if (!isJson || stream.HasFailed() || stream.Tell() != file.Size()) {
        Fail("JSON parse failed!");
    }
    if (!checker.IsArray()) {
        throw web::json::json_exception("not an array");
    }
    // The array's closing bracket is the last of the text, and the last entry ends where the text before it
    // does.
    const std::optional<std::uint64_t> bracket = EndOfTextBefore(file, stream.Tell());
    const std::optional<std::uint64_t> entriesEnd =
        bracket ? EndOfTextBefore(file, *bracket - 1) : std::nullopt;
    if (!entriesEnd) {
        Fail("JSON parse failed!");
    }
    return {checker.Count(), *entriesEnd};
}

}  // namespace Vorn
