#include "consumer/PayloadOutline.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <cpprest/json.h>
#include <rapidjson/reader.h>

#include "workflow/Fail.h"

namespace Vorn {
namespace {

/// An input stream of RapidJSON over an open file, through a buffer. A failed read ends it early, which the
/// reader then finds to be text cut short.
class FileStream {
public:
    using Ch = char;

    explicit FileStream(const OpenFile& file) : file_(file) { Fill(); }

    Ch Peek() const { return next_ == end_ ? '\0' : *next_; }
    Ch Take() {
        const Ch c = Peek();
        if (next_ != end_ && ++next_ == end_) [[unlikely]] {
            Fill();
        }
        return c;
    }
    std::size_t Tell() const {
        return static_cast<std::size_t>(start_ + static_cast<std::uint64_t>(next_ - buffer_.data()));
    }
    bool HasFailed() const { return hasFailed_; }

    // Only for writing streams, which this is not.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch /*c*/) {}
    void Flush() {}
    std::size_t PutEnd(Ch* /*begin*/) { return 0; }

private:
    void Fill() {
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

/// Whether the bytes are UTF-8: no overlong form, no surrogate, nothing beyond U+10FFFF. ASCII, most of a
/// payload, is passed over eight bytes at a time.
bool IsUtf8(std::string_view text) {
    const auto* next = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = next + text.size();
    while (next != end) {
        if (end - next >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, next, sizeof word);
            if ((word & 0x8080808080808080U) == 0) {
                next += 8;
                continue;
            }
        }
        const unsigned char lead = *next++;
        if (lead < 0x80) {
            continue;
        }
        // The range of the second byte narrows where the first alone would allow what is not UTF-8.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        std::size_t following = 0;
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
        if (static_cast<std::size_t>(end - next) < following || *next < low || *next > high) {
            return false;
        }
        for (++next; --following > 0; ++next) {
            if ((*next & 0xC0) != 0x80) {
                return false;
            }
        }
    }
    return true;
}

/// Counts the values at the first level of the document, and checks that every text is UTF-8: outside texts,
/// the reader takes nothing but ASCII.
class Outliner : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Outliner> {
public:
    bool Default() {
        EndValue();
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        EndValue();
        return IsUtf8(std::string_view(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return IsUtf8(std::string_view(text, length));
    }
    bool RawNumber(const char* /*text*/, rapidjson::SizeType /*length*/, bool /*copy*/) {
        EndValue();
        return true;
    }
    bool StartObject() { return Open(/*isArray=*/false); }
    bool StartArray() { return Open(/*isArray=*/true); }
    bool EndObject(rapidjson::SizeType /*members*/) { return Close(); }
    bool EndArray(rapidjson::SizeType /*elements*/) { return Close(); }

    bool IsArray() const { return isArray_; }
    std::size_t Count() const { return count_; }

private:
    bool Open(bool isArray) {
        if (depth_++ == 0) {
            isArray_ = isArray;
        }
        return true;
    }
    bool Close() {
        --depth_;
        EndValue();
        return true;
    }
    void EndValue() { count_ += depth_ == 1; }

    std::size_t depth_ = 0;
    bool isArray_ = false;
    std::size_t count_ = 0;
};

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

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
            if (!IsJsonSpace(buffer[i - 1])) {
                return start + i;
            }
        }
        end = start;
    }
    return 0;
}

}  // namespace

PayloadOutline OutlinePayload(const OpenFile& file) {
    // Numbers are checked, not converted: an integer of any length passes as it stands, though not an
    // exponent beyond the range of a double, which the writer of the payload could not have made. Nesting
    // takes no stack, however deep it goes. The texts are checked as the reader gives them, with their
    // escapes read, so that an escape of half a surrogate pair is refused as well.
    constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
    FileStream stream(file);
    Outliner outliner;
    rapidjson::Reader reader;
    const bool isJson = !reader.Parse<kFlags>(stream, outliner).IsError();
    const std::optional<std::uint64_t> size = file.Size();
    if (!isJson || stream.HasFailed() || stream.Tell() != size) {
        Fail("JSON parse failed!");
    }
    if (!outliner.IsArray()) {
        throw web::json::json_exception("not an array");
    }
    // The array's closing bracket is the last of the text, and the last entry ends where the text before it
    // does.
    const std::optional<std::uint64_t> bracket = EndOfTextBefore(file, *size);
    const std::optional<std::uint64_t> entriesEnd =
        bracket ? EndOfTextBefore(file, *bracket - 1) : std::nullopt;
    if (!entriesEnd) {
        Fail("JSON parse failed!");
    }
    return {outliner.Count(), *entriesEnd};
}

}  // namespace Vorn
