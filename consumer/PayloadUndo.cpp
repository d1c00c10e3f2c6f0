#include "consumer/PayloadUndo.h"

#include <charconv>
#include <system_error>

namespace Vorn {
namespace {

// One line each for the form, the snapshot's name, its content's identity, and the earlier payload's kept
// bytes and the length of its rest, or "-" where there was none; the rest follows to the end.
constexpr std::string_view kForm = "kiv-payload-undo 1";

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
    text += std::to_string(staged.volume) + ' ' + std::to_string(staged.index) + '\n';
    if (earlier) {
        text += std::to_string(earlier->kept) + ' ' + std::to_string(earlier->rest.size()) + '\n';
        text += earlier->rest;
    } else {
        text += "-\n";
    }
    return text;
}

std::optional<PayloadUndo> PayloadUndo::Parse(std::string_view text) {
    PayloadUndo undo;
    const std::optional<std::string_view> form = TakeLine(text);
    const std::optional<std::string_view> snapshot = form == kForm ? TakeLine(text) : std::nullopt;
    if (!snapshot || !IsPlainName(*snapshot) || !TakeNumber(text, undo.staged.volume, ' ') ||
        !TakeNumber(text, undo.staged.index, '\n')) {
        return std::nullopt;
    }
    undo.snapshot = std::string(*snapshot);
    if (text == "-\n") {
        return undo;
    }
    Earlier earlier;
    std::uint64_t restBytes = 0;
    if (!TakeNumber(text, earlier.kept, ' ') || !TakeNumber(text, restBytes, '\n') ||
        text.size() != restBytes) {
        return std::nullopt;
    }
    earlier.rest = std::string(text);
    undo.earlier = std::move(earlier);
    return undo;
}

}  // namespace Vorn
