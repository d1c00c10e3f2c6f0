#include "consumer/directory/PayloadUndo.h"

#include <charconv>
#include <system_error>

namespace Vorn {
namespace {

// One line each for the form; the snapshot's name; the staged snapshot's size and digest; the kept bytes,
// and the next payload's size and digest after them; the length of the earlier payload's rest, or "-" where
// there was none. The rest follows to the end.
constexpr std::string_view kForm = "kiv-payload-undo 2";
// The first form's: the form; the snapshot's name; its device and inode numbers; the kept bytes and the
// length of the earlier payload's rest, or "-" where there was none. The rest follows to the end.
constexpr std::string_view kIdentityForm = "kiv-payload-undo 1";
constexpr std::string_view kHexDigits = "0123456789abcdef";

/// Takes the line that `text` begins with, without its line break; empty when there is no line break.
std::optional<std::string_view> TakeLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
}

/// Takes a number and the one character after it, which must be `after`.
bool TakeNumber(std::string_view& text, std::uint64_t& number, char after) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data() + text.size() || *end != after) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return true;
}

void AppendContent(std::string& text, const ContentDigest& content) {
    text += std::to_string(content.size) + ' ';
    for (const unsigned char byte : content.digest) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xF];
    }
}

/// Takes a size, a space, the digest in lower-case hexadecimal and the one character after it.
bool TakeContent(std::string_view& text, ContentDigest& content, char after) {
    constexpr std::size_t kHexLength = 2 * ContentDigest::kDigestBytes;
    if (!TakeNumber(text, content.size, ' ') || text.size() <= kHexLength || text[kHexLength] != after) {
        return false;
    }
    for (std::size_t i = 0; i < kHexLength; ++i) {
        const std::size_t digit = kHexDigits.find(text[i]);
        if (digit == std::string_view::npos) {
            return false;
        }
        const unsigned high = static_cast<unsigned>(content.digest[i / 2]) << 4U;
        content.digest[i / 2] = static_cast<unsigned char>(high | static_cast<unsigned>(digit));
    }
    text.remove_prefix(kHexLength + 1);
    return true;
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

std::string PayloadUndo::Text() const {
    std::string text(kForm);
    text += '\n';
    text += snapshot.string();
    text += '\n';
    AppendContent(text, staged);
    text += '\n' + std::to_string(kept) + ' ';
    AppendContent(text, next);
    text += '\n';
    if (rest) {
        text += std::to_string(rest->size()) + '\n';
        text += *rest;
    } else {
        text += "-\n";
    }
    return text;
}

std::optional<PayloadUndo> PayloadUndo::Parse(std::string_view text) {
    PayloadUndo undo;
    const std::optional<std::string_view> form = TakeLine(text);
    const std::optional<std::string_view> snapshot = form == kForm ? TakeLine(text) : std::nullopt;
    if (!snapshot || !IsPlainName(*snapshot) || !TakeContent(text, undo.staged, '\n') ||
        !TakeNumber(text, undo.kept, ' ') || !TakeContent(text, undo.next, '\n')) {
        return std::nullopt;
    }
    undo.snapshot = std::string(*snapshot);
    if (text == "-\n") {
        return undo.kept == 0 ? std::optional(std::move(undo)) : std::nullopt;
    }
    std::uint64_t restBytes = 0;
    if (!TakeNumber(text, restBytes, '\n') || text.size() != restBytes || restBytes > kMostRestBytes) {
        return std::nullopt;
    }
    undo.rest = std::string(text);
    return undo;
}

std::optional<IdentityUndo> IdentityUndo::Parse(std::string_view text) {
    IdentityUndo undo;
    const std::optional<std::string_view> form = TakeLine(text);
    const std::optional<std::string_view> snapshot = form == kIdentityForm ? TakeLine(text) : std::nullopt;
    if (!snapshot || !IsPlainName(*snapshot) || !TakeNumber(text, undo.staged.volume, ' ') ||
        !TakeNumber(text, undo.staged.index, '\n')) {
        return std::nullopt;
    }
    undo.snapshot = std::string(*snapshot);
    if (text == "-\n") {
        return undo;
    }
    std::uint64_t restBytes = 0;
    if (!TakeNumber(text, undo.kept, ' ') || !TakeNumber(text, restBytes, '\n') || text.size() != restBytes ||
        restBytes > PayloadUndo::kMostRestBytes) {
        return std::nullopt;
    }
    undo.rest = std::string(text);
    return undo;
}

}  // namespace Vorn
