#include "consumer/directory/PayloadOutline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <exception>
#include <latch>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <cpprest/json.h>

#include "workflow/Fail.h"

// JSON is checked as RFC 8259 has it, and its texts as UTF-8 without an overlong form, a surrogate or
// anything beyond U+10FFFF, escapes included. Numbers are checked, not converted, so that any that JSON
// allows passes as it stands, and nesting takes no stack of calls, however deep it goes.
//
// A line break outside a text is whitespace, and one inside a text is an error, so after a line break the
// text of valid JSON is never inside a text. Whatever lies between two line breaks can therefore be split
// into tokens and checked on its own, and threads do so for chunks of the file that end with a line. Each
// also checks the order of the tokens inside the containers that its chunk opens. What a chunk cannot know
// goes on to the calling thread, which checks the whole in order, as the chunks come.

namespace Vorn {
namespace {

bool IsJsonSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// What the order of the tokens needs of each: the structural characters stand for themselves.
enum class Token : unsigned char {
    OpenObject = '{',
    CloseObject = '}',
    OpenArray = '[',
    CloseArray = ']',
    Colon = ':',
    Comma = ',',
    Text = '"',
    /// A number, `true`, `false` or `null`.
    Scalar = '1',
    /// A container that a chunk opened and closed, checked already.
    Container = 'c',
    /// Goes on with the container just opened where a chunk left it.
    Resume = 'r',
};

/// Zero bytes after the text that the lexer takes. They let it look a few bytes ahead, and stop it at the
/// end as at any other byte that JSON forbids there.
constexpr std::size_t kPadding = 8;

/// Where the lexer stands in a text.
using Cursor = const unsigned char*;

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

/// Past the bytes of a text that need no second look, eight at a time: all but a quote, a backslash, a
/// control character and what is not ASCII.
Cursor PastPlainText(Cursor at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101U;
    const auto hasByteBelow = [](std::uint64_t word, std::uint64_t bound) {
        return (word - kOnes * bound) & ~word;
    };
    for (std::uint64_t word = 0;; at += 8) {
        std::memcpy(&word, at, sizeof word);
        if ((hasByteBelow(word, 0x20) | hasByteBelow(word ^ (kOnes * '"'), 1) |
             hasByteBelow(word ^ (kOnes * '\\'), 1) | word) &
            (kOnes * 0x80)) {
            break;
        }
    }
    while (*at >= 0x20 && *at < 0x80 && *at != '"' && *at != '\\') {
        ++at;
    }
    return at;
}

/// The four hexadecimal digits of an escape.
std::optional<unsigned> CodeUnit(Cursor at) {
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = at[i];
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

/// Past an escape, from the byte after its backslash on; null when it is none.
Cursor PastEscape(Cursor at) {
    const unsigned char c = *at++;
    if (c != 'u') {
        return c != 0 && std::string_view("\"\\/bfnrt").find(static_cast<char>(c)) != std::string_view::npos
                   ? at
                   : nullptr;
    }
    const std::optional<unsigned> unit = CodeUnit(at);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
        return nullptr;
    }
    at += 4;
    if (*unit < 0xD800 || *unit > 0xDBFF) {
        return at;
    }
    // Half a surrogate pair must be followed by the other half.
    if (at[0] != '\\' || at[1] != 'u') {
        return nullptr;
    }
    const std::optional<unsigned> low = CodeUnit(at + 2);
    return low && *low >= 0xDC00 && *low <= 0xDFFF ? at + 6 : nullptr;
}

/// Past the rest of a character whose first byte `lead` stands before `at`. The range of the second byte
/// narrows where the first alone would allow what is not UTF-8.
Cursor PastUtf8Tail(unsigned char lead, Cursor at) {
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
        return nullptr;
    }
    for (int i = 0; i < following; ++i, low = 0x80, high = 0xBF) {
        if (at[i] < low || at[i] > high) {
            return nullptr;
        }
    }
    return at + following;
}

/// Past a text, from the byte after its opening quote on.
Cursor PastText(Cursor at) {
    for (;;) {
        at = PastPlainText(at);
        const unsigned char c = *at++;
        if (c == '"') {
            return at;
        }
        if (c == '\\') {
            at = PastEscape(at);
        } else if (c < 0x80) {
            return nullptr;  // A control character, or the end.
        } else {
            at = PastUtf8Tail(c, at);
        }
        if (!at) {
            return nullptr;
        }
    }
}

/// Past one digit or more.
Cursor PastDigits(Cursor at) {
    if (!IsDigit(*at)) {
        return nullptr;
    }
    while (IsDigit(*at)) {
        ++at;
    }
    return at;
}

Cursor PastNumber(Cursor at) {
    at += *at == '-';
    at = *at == '0' ? at + 1 : PastDigits(at);
    if (at && *at == '.') {
        at = PastDigits(at + 1);
    }
    if (at && (*at == 'e' || *at == 'E')) {
        ++at;
        at += *at == '+' || *at == '-';
        at = PastDigits(at);
    }
    return at;
}

Cursor PastWord(Cursor at, std::string_view word) {
    return std::memcmp(at, word.data(), word.size()) == 0 ? at + word.size() : nullptr;
}

/// Hands the tokens of `text` to `take`, which says whether to go on. `text` begins outside any text and is
/// followed by `kPadding` zero bytes. False on what JSON cannot have, such as text that is cut off, or when
/// `take` says so. Two scalars may follow each other here; the tokens' order refuses them.
template <class Take>
bool Tokenise(std::span<const char> text, Take& take) {
    auto at = reinterpret_cast<Cursor>(text.data());
    const Cursor end = at + text.size();
    for (;;) {
        // Indented text is much of it whitespace.
        while (IsJsonSpace(*at)) {
            ++at;
        }
        Token token = Token::Scalar;
        switch (*at) {
            case '{':
            case '}':
            case '[':
            case ']':
            case ':':
            case ',': token = static_cast<Token>(*at++); break;
            case '"':
                at = PastText(at + 1);
                token = Token::Text;
                break;
            case 't': at = PastWord(at, "true"); break;
            case 'f': at = PastWord(at, "false"); break;
            case 'n': at = PastWord(at, "null"); break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': at = PastNumber(at); break;
            default: return at == end;
        }
        if (!at || !take(token)) {
            return false;
        }
    }
}

/// Where a container, or the top of a text, stands between its tokens.
enum class State { Value, ValueOrClose, Name, NameOrClose, Colon, AfterValue };

/// What a token does to a container.
enum class Effect { Refused, Goes, Opens, Closes, EndsValue };

/// Moves `state`, that of an object or an array, past `token`; a container that `token` opens begins in
/// `Opening` of its kind. It runs once for every token of the payload, so it is inlined into the chunk's
/// check that calls it, as that check is into its loop.
[[gnu::always_inline]] inline Effect Follow(State& state, bool isObject, Token token) {
    switch (state) {
        case State::ValueOrClose:
            if (token == Token::CloseArray) {
                return Effect::Closes;
            }
            [[fallthrough]];
        case State::Value:
            if (token == Token::OpenObject || token == Token::OpenArray) {
                return Effect::Opens;
            }
            state = State::AfterValue;
            return token == Token::Text || token == Token::Scalar || token == Token::Container
                       ? Effect::EndsValue
                       : Effect::Refused;
        case State::NameOrClose:
            if (token == Token::CloseObject) {
                return Effect::Closes;
            }
            [[fallthrough]];
        case State::Name: state = State::Colon; return token == Token::Text ? Effect::Goes : Effect::Refused;
        case State::Colon:
            state = State::Value;
            return token == Token::Colon ? Effect::Goes : Effect::Refused;
        case State::AfterValue:
            if (token == Token::Comma) {
                state = isObject ? State::Name : State::Value;
                return Effect::Goes;
            }
            return token == (isObject ? Token::CloseObject : Token::CloseArray) ? Effect::Closes
                                                                                : Effect::Refused;
    }
    return Effect::Refused;
}

State Opening(Token token) {
    return token == Token::OpenObject ? State::NameOrClose : State::ValueOrClose;
}

/// A chunk's part of the check. The chunk begins in containers that it cannot know, so it checks only what
/// stands in those that it opens, and hands on all else for the check of the whole: the tokens of its first
/// level as they stand, each container that it opens and closes as one token, and each that it leaves open
/// as its opening bracket, followed by a token that resumes it where the chunk left it.
class ChunkChecker {
public:
    /// Of a container that the chunk closed, what the top of a text would need to know.
    struct Closed {
        bool isArray;
        std::uint64_t values;
    };
    /// Of a container that the chunk left open, where it stands and what it holds, whatever it left open
    /// in it aside.
    struct Resumed {
        State state;
        std::uint64_t values;
    };

    /// With `Token::Container` for each closed container, and `Token::Resume` for each one left open.
    std::vector<Token> tokens;
    std::vector<Closed> closed;
    std::vector<Resumed> resumed;

    void Clear() {
        tokens.clear();
        closed.clear();
        resumed.clear();
        open_.clear();
    }

    [[gnu::always_inline]] bool operator()(Token token) {
        if (open_.empty()) {
            if (token == Token::OpenObject || token == Token::OpenArray) {
                Open(token);
            } else {
                tokens.push_back(token);
            }
            return true;
        }
        Container& innermost = open_.back();
        switch (Follow(state_, innermost.isObject, token)) {
            case Effect::Refused: return false;
            case Effect::Opens:
                ++innermost.values;
                Open(token);
                return true;
            case Effect::EndsValue: ++innermost.values; return true;
            case Effect::Goes: return true;
            case Effect::Closes:
                if (open_.size() == 1) {
                    tokens.push_back(Token::Container);
                    closed.push_back({!innermost.isObject, innermost.values});
                }
                open_.pop_back();
                state_ = State::AfterValue;
                return true;
        }
        return false;
    }

    /// Hands on the containers left open, the outermost first.
    void Finish() {
        for (std::size_t i = 0; i < open_.size(); ++i) {
            const bool isInnermost = i + 1 == open_.size();
            tokens.push_back(open_[i].isObject ? Token::OpenObject : Token::OpenArray);
            tokens.push_back(Token::Resume);
            // The next container, left open too, is ended where it closes.
            resumed.push_back({isInnermost ? state_ : State::Value, open_[i].values - !isInnermost});
        }
    }

private:
    struct Container {
        bool isObject;
        std::uint64_t values;
    };

    void Open(Token token) {
        open_.push_back({token == Token::OpenObject, 0});
        state_ = Opening(token);
    }

    std::vector<Container> open_;
    /// The innermost open container's.
    State state_ = State::Value;
};

/// Checks what the chunks hand on, in their order, as one text, and counts the values at its first level.
class TextChecker {
public:
    /// False once the tokens so far cannot begin JSON.
    bool Take(const ChunkChecker& chunk) {
        auto closed = chunk.closed.begin();
        auto resumed = chunk.resumed.begin();
        for (const Token token : chunk.tokens) {
            if (token == Token::Resume) {
                state_ = resumed->state;
                count_ += containers_.size() == 1 ? resumed->values : 0;
                ++resumed;
                continue;
            }
            const bool isTop = containers_.empty();
            if (isTop && state_ == State::AfterValue) {
                return false;  // Something follows the text's value.
            }
            switch (Follow(state_, !isTop && containers_.back(), token)) {
                case Effect::Refused: return false;
                case Effect::Goes: break;
                case Effect::Opens:
                    if (isTop) {
                        isArray_ = token == Token::OpenArray;
                    }
                    containers_.push_back(token == Token::OpenObject);
                    state_ = Opening(token);
                    break;
                case Effect::Closes:
                    containers_.pop_back();
                    state_ = State::AfterValue;
                    count_ += containers_.size() == 1;
                    break;
                case Effect::EndsValue:
                    if (token == Token::Container) {
                        if (isTop) {  // A text whose value one chunk checked whole.
                            isArray_ = closed->isArray;
                            count_ = closed->values;
                        }
                        ++closed;
                    }
                    count_ += containers_.size() == 1;
                    break;
            }
        }
        return true;
    }

    /// Whether the tokens so far make one value and nothing more.
    bool IsWhole() const { return state_ == State::AfterValue && containers_.empty(); }
    bool IsArray() const { return isArray_; }
    std::uint64_t Count() const { return count_; }

private:
    State state_ = State::Value;
    /// Whether each open container is an object.
    std::vector<bool> containers_;
    /// Whether the text's value is.
    bool isArray_ = false;
    std::uint64_t count_ = 0;
};

/// Fills `buffer` from `offset` on, or throws `std::system_error` with the reason that `OpenFile` tells.
void ReadWhole(const OpenFile& file, std::uint64_t offset, std::span<char> buffer) {
    if (!file.ReadWhole(offset, buffer)) {
        throw std::system_error(errno, std::generic_category(), "cannot read the payload");
    }
}

/// A file cut into chunks of whole lines. Chunk `i` begins after the first line break at or after byte
/// `i * bytes - 1`, and the next where it ends, so that they meet wherever the breaks fall. A chunk without a
/// break of its own is empty, and the one before it reaches across it.
class Chunks {
public:
    Chunks(const OpenFile& file, std::uint64_t size, std::size_t bytes)
        : file_(file), size_(size), bytes_(std::max<std::size_t>(bytes, 1)) {}

    std::uint64_t Count() const { return (size_ + bytes_ - 1) / bytes_; }

    /// Checks chunk `index` into `checker`, read through `buffer`. False when it holds what JSON cannot have;
    /// throws as `ReadWhole` does when it cannot be read.
    bool Check(std::uint64_t index, std::vector<char>& buffer, ChunkChecker& checker) const {
        checker.Clear();
        const std::uint64_t from = index == 0 ? 0 : index * bytes_ - 1;
        const std::uint64_t next = std::min(size_, (index + 1) * bytes_);
        const auto held = static_cast<std::size_t>(next - from);
        buffer.resize(held + kPadding);
        ReadWhole(file_, from, std::span(buffer.data(), held));
        std::size_t begin = 0;
        if (index != 0) {
            const void* const lineBreak = std::memchr(buffer.data(), '\n', held - 1);
            if (!lineBreak) {
                return true;
            }
            begin = static_cast<std::size_t>(static_cast<const char*>(lineBreak) - buffer.data()) + 1;
        }
        const std::size_t end = EndOfLine(from, held - 1, buffer);
        std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(end), kPadding, '\0');
        if (!Tokenise(std::span(buffer.data() + begin, end - begin), checker)) {
            return false;
        }
        checker.Finish();
        return true;
    }

private:
    /// Where in `buffer`, which holds the file from `from` on, the line that holds its byte `at` ends, with
    /// its line break; it is read further as far as needed. The file's end ends a line too.
    std::size_t EndOfLine(std::uint64_t from, std::size_t at, std::vector<char>& buffer) const {
        std::size_t held = buffer.size() - kPadding;
        for (;;) {
            if (const void* lineBreak = std::memchr(buffer.data() + at, '\n', held - at)) {
                return static_cast<std::size_t>(static_cast<const char*>(lineBreak) - buffer.data()) + 1;
            }
            if (from + held == size_) {
                return held;
            }
            at = held;
            const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(held, size_ - from - held));
            buffer.resize(held + more + kPadding);
            ReadWhole(file_, from + held, std::span(buffer.data() + held, more));
            held += more;
        }
    }

    const OpenFile& file_;
    std::uint64_t size_;
    std::uint64_t bytes_;
};

/// Checks the chunks one after the other on the calling thread, handing each to `take`.
template <class Take>
bool ForEachChunkHere(const Chunks& chunks, const Take& take) {
    std::vector<char> buffer;
    ChunkChecker checker;
    for (std::uint64_t i = 0; i < chunks.Count(); ++i) {
        if (!chunks.Check(i, buffer, checker) || !take(checker)) {
            return false;
        }
    }
    return true;
}

/// Checks each chunk, and hands the checked chunks in order to `take`, which runs on the calling thread and
/// says whether to go on. The chunks are checked by as many threads as the machine has but one, a round of
/// one chunk each at a time, while the calling thread takes the round before. False when a chunk is not
/// JSON, or `take` says so.
///
/// The threads are joined before this returns, however it ends. Where the system starts fewer of them than
/// asked for, the chunks are shared among those that did start, and where it starts none, the calling
/// thread checks them all.
template <class Take>
bool ForEachChunk(const Chunks& chunks, const Take& take) {
    struct Chunk {
        std::vector<char> buffer;
        ChunkChecker checker;
    };
    const std::uint64_t count = chunks.Count();
    const unsigned machine = std::max(std::thread::hardware_concurrency(), 2U);
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, machine - 1));
    if (wanted <= 1) {
        return ForEachChunkHere(chunks, take);
    }

    // The threads wait to be told how many have started: only then can the rounds be laid out.
    std::array<std::vector<Chunk>, 2> halves;
    std::optional<std::barrier<>> roundEnd;
    std::size_t workers = 0;
    std::uint64_t rounds = 0;
    std::latch isLaidOut(1);
    std::atomic<bool> isStopped = false;
    std::exception_ptr error;
    std::mutex errorMutex;
    // Any failure stops the rest, but each thread still meets the others at every round's end.
    const auto guarded = [&](const auto& work) {
        try {
            if (!isStopped && !work()) {
                isStopped = true;
            }
        } catch (...) {
            const std::scoped_lock lock(errorMutex);
            error = error ? error : std::current_exception();
            isStopped = true;
        }
    };
    const auto check = [&](std::size_t worker) {
        isLaidOut.wait();
        for (std::uint64_t round = 0; round < rounds; ++round) {
            Chunk& chunk = halves[round % 2][worker];
            const std::uint64_t index = round * workers + worker;
            chunk.checker.Clear();
            guarded([&] { return index >= count || chunks.Check(index, chunk.buffer, chunk.checker); });
            roundEnd->arrive_and_wait();
        }
    };
    // Declared last, so that the threads are joined before what they use goes. All that can fail to be made
    // is made before the first of them starts.
    std::vector<std::jthread> threads;
    try {
        for (std::vector<Chunk>& half : halves) {
            half.resize(wanted);
        }
        roundEnd.emplace(static_cast<std::ptrdiff_t>(wanted + 1));
        threads.reserve(wanted);
    } catch (const std::bad_alloc&) {
        return ForEachChunkHere(chunks, take);
    }
    try {
        while (threads.size() < wanted) {
            threads.emplace_back(check, threads.size());
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    workers = threads.size();
    rounds = workers == 0 ? 0 : (count + workers - 1) / workers;
    // The barrier stops waiting for the threads that never started.
    for (std::size_t missing = workers; missing < wanted; ++missing) {
        roundEnd->arrive_and_drop();
    }
    isLaidOut.count_down();
    if (workers == 0) {
        return ForEachChunkHere(chunks, take);
    }
    for (std::uint64_t round = 0; round <= rounds; ++round) {
        if (round > 0) {
            for (const Chunk& chunk : std::span(halves[(round - 1) % 2]).first(workers)) {
                guarded([&] { return take(chunk.checker); });
            }
        }
        if (round < rounds) {
            roundEnd->arrive_and_wait();
        }
    }
    threads.clear();
    if (error) {
        std::rethrow_exception(error);
    }
    return !isStopped;
}

/// Where the text that stands before `end` ends, whitespace aside: searched backwards, a buffer at a time.
std::uint64_t EndOfTextBefore(const OpenFile& file, std::uint64_t end) {
    std::array<char, 4096> buffer{};
    while (end > 0) {
        const std::uint64_t start = end > buffer.size() ? end - buffer.size() : 0;
        const auto wanted = static_cast<std::size_t>(end - start);
        ReadWhole(file, start, std::span(buffer.data(), wanted));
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

PayloadOutline OutlinePayload(const OpenFile& file, std::size_t chunkBytes) {
    std::error_code failure;
    const std::optional<std::uint64_t> size = file.Size(&failure);
    if (!size) {
        throw std::system_error(failure, "cannot read the payload");
    }
    TextChecker text;
    const bool isRead = ForEachChunk(Chunks(file, *size, chunkBytes),
                                     [&](const ChunkChecker& chunk) { return text.Take(chunk); }) &&
                        text.IsWhole();
    // A file that grew or shrank while it was read may have been read in part.
    const std::optional<std::uint64_t> sizeAfter = isRead ? file.Size(&failure) : size;
    if (!sizeAfter) {
        throw std::system_error(failure, "cannot read the payload");
    }
    if (!isRead || sizeAfter != size) {
        Fail(kPayloadUnreadable);
    }
    if (!text.IsArray()) {
        throw web::json::json_exception("not an array");
    }
    // The array's closing bracket is the last of the text, and the last entry ends where the text before it
    // does.
    const std::uint64_t bracket = EndOfTextBefore(file, *size);
    return {static_cast<std::size_t>(text.Count()), EndOfTextBefore(file, bracket - 1)};
}

}  // namespace Vorn
