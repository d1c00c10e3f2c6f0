#include "host/kiv_util/PayloadRelationships.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <cpprest/json.h>
#include <rapidjson/reader.h>

// Where the machine compares 16 bytes at once, the walk passes over 64 at a time; elsewhere, and in a test
// build that defines KIV_PAYLOAD_BYTEWISE, it goes a byte at a time.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(KIV_PAYLOAD_BYTEWISE)
#define KIV_PAYLOAD_BLOCKS
#include <emmintrin.h>
#endif

namespace Vorn {

/// Reads the relationship changes of an entry, one member of its records at a time, and applies them at the
/// entry's end. What a change must have and lacks, or has in the wrong kind, stops the reading.
class PayloadReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PayloadReader> {
public:
    explicit PayloadReader(PayloadRelationships& relationships) : relationships_(relationships) {}

    /// The records of an entry whose members are read.
    enum class Within { Relationships, Assets };

    /// Reads the value that stands under `key` in such a record, from `stream` on, and stops after it.
    template <class Stream>
    bool ReadMember(Stream& stream, Within within, const std::string& key) {
        frames_ = {{within == Within::Relationships ? Place::Relationships : Place::Assets, key}};
        return Parse(stream);
    }
    /// Reads one element of the list that stands under `key` in such a record, from `stream` on, and stops
    /// after it. False also where no list may stand under `key`.
    template <class Stream>
    bool ReadElement(Stream& stream, Within within, const std::string& key) {
        frames_ = {{within == Within::Relationships ? Place::Relationships : Place::Assets, key}};
        return Open(Kind::Array) && frames_.back().place != Place::Skipped && Parse(stream);
    }
    /// How many changes of each kind the entry has asked so far.
    struct Asked {
        std::size_t relationshipRemoves;
        std::size_t relationshipInserts;
        std::size_t assetRemoves;
    };
    Asked SoFar() const {
        return {changes_.relationshipRemoves.size(), changes_.relationshipInserts.size(),
                changes_.assetRemoves.size()};
    }
    /// Forgets what has been asked since.
    void GoBackTo(const Asked& asked) {
        changes_.relationshipRemoves.resize(asked.relationshipRemoves);
        changes_.relationshipInserts.resize(asked.relationshipInserts);
        changes_.assetRemoves.resize(asked.assetRemoves);
    }
    /// Applies what the members of an entry asked.
    void EndEntry() { relationships_.Apply(std::exchange(changes_, {})); }

    // Every value, whatever its kind, is seen here

    bool StartObject() { return Open(Kind::Object); }
    bool StartArray() { return Open(Kind::Array); }
    bool EndObject(rapidjson::SizeType /*members*/) { return Close(); }
    bool EndArray(rapidjson::SizeType /*elements*/) { return Close(); }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        if (!HasNoSurrogate(std::string_view(text, length))) {
            return false;
        }
        Frame& frame = frames_.back();
        if (frame.place == Place::ComponentKeys) {
            const std::string_view key(text, length);
            if (utility::string_t name = Text(key); !insert_.componentKey || name < *insert_.componentKey) {
                insert_.componentKey = std::move(name);
            }
        } else if (frame.place != Place::Skipped) {
            frame.key.assign(text, length);
        }
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return HasNoSurrogate(std::string_view(text, length)) &&
               Scalar(Kind::String, std::string_view(text, length));
    }
    bool RawNumber(const char* /*text*/, rapidjson::SizeType /*length*/, bool /*copy*/) {
        return Scalar(Kind::OtherScalar);
    }
    bool Bool(bool value) { return Scalar(value ? Kind::True : Kind::OtherScalar); }
    bool Null() { return Scalar(Kind::Null); }
    bool Default() { return Scalar(Kind::OtherScalar); }

private:
    /// Where a value stands, as far as relationships care.
    enum class Place {
        Skipped,
        Relationships,
        Inserts,
        Insert,
        InsertFrom,
        InsertFromAsset,
        InsertTo,
        InsertToAsset,
        InsertComponents,
        ComponentKeys,
        ComponentList,
        Removes,
        Remove,
        Assets,
        AssetRemoves,
        AssetRemove,
        Rules,
        Rule,
    };
    enum class Kind { Object, Array, String, True, Null, OtherScalar };

    struct Frame {
        Place place;
        std::string key;
    };

    /// Where a value of this kind goes in the innermost frame; nothing when it may not stand there.
    std::optional<Place> PlaceOf(Kind kind) const {
        const Frame& parent = frames_.back();
        const std::string_view key = parent.key;
        const bool isObject = kind == Kind::Object;
        const auto list = [&](Place place) -> std::optional<Place> {
            if (kind == Kind::Array) {
                return place;
            }
            return kind == Kind::Null ? std::optional(Place::Skipped) : std::nullopt;
        };
        const auto element = [&](Place place) -> std::optional<Place> {
            return isObject ? std::optional(place) : std::nullopt;
        };
        const auto member = [&](std::string_view name, Place place) {
            return key == name && isObject ? place : Place::Skipped;
        };
        switch (parent.place) {
            case Place::Relationships:
                if (key == "insert") {
                    return list(Place::Inserts);
                }
                return key == "remove" ? list(Place::Removes) : Place::Skipped;
            case Place::Inserts: return element(Place::Insert);
            case Place::Insert:
                if (key == "from") {
                    return member(key, Place::InsertFrom);
                }
                return key == "to" ? member(key, Place::InsertTo)
                                   : member("components", Place::InsertComponents);
            case Place::InsertFrom: return member("asset", Place::InsertFromAsset);
            case Place::InsertTo: return member("asset", Place::InsertToAsset);
            case Place::InsertComponents:
                if (key == "insert" && kind == Kind::Array) {
                    return Place::ComponentList;
                }
                return member("insert", Place::ComponentKeys);
            case Place::ComponentList: return std::nullopt;  // Components are named, never listed.
            case Place::Removes: return element(Place::Remove);
            case Place::Assets: return key == "remove" ? list(Place::AssetRemoves) : Place::Skipped;
            case Place::AssetRemoves: return element(Place::AssetRemove);
            case Place::AssetRemove:
                return key == "removeRelationships" ? list(Place::Rules) : Place::Skipped;
            case Place::Rules: return isObject ? Place::Rule : Place::Skipped;
            default: return Place::Skipped;
        }
    }

    /// RapidJSON refuses the bytes of a text that are no UTF-8, and a high surrogate escaped without its low
    /// one; a low one escaped alone comes out as the three bytes of its code point, which UTF-8 forbids.
    template <class Stream>
    bool Parse(Stream& stream) {
        constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag |
                                    rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseValidateEncodingFlag;
        return !reader_.Parse<kFlags>(stream, *this).IsError();
    }
    /// Of a text that RapidJSON has checked, which is UTF-8 but for the surrogates that it lets through:
    /// whether it holds none.
    static bool HasNoSurrogate(std::string_view text) {
        for (std::size_t at = text.find('\xED'); at != std::string_view::npos;
             at = text.find('\xED', at + 1)) {
            if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xA0) {
                return false;
            }
        }
        return true;
    }

    static utility::string_t Text(std::string_view text) {
        return utility::conversions::to_string_t(std::string(text));
    }

    bool Open(Kind kind) {
        const std::optional<Place> place = PlaceOf(kind);
        if (!place) {
            return false;
        }
        frames_.push_back({*place, {}});
        switch (*place) {
            case Place::Insert: insert_ = {}; break;
            case Place::Remove: removeId_.reset(); break;
            case Place::AssetRemove: assetRemove_ = {}; break;
            case Place::Rule: rule_ = {}; break;
            default: break;
        }
        return true;
    }

    bool Close() {
        const Place place = frames_.back().place;
        frames_.pop_back();
        switch (place) {
            case Place::Insert:
                if (!insert_.from || !insert_.to || !insert_.type) {
                    return false;
                }
                changes_.relationshipInserts.push_back({std::move(*insert_.from), std::move(*insert_.to),
                                                        std::move(*insert_.type),
                                                        std::move(insert_.componentKey)});
                return true;
            case Place::Remove:
                if (!removeId_) {
                    return false;
                }
                changes_.relationshipRemoves.push_back(std::move(*removeId_));
                return true;
            case Place::AssetRemove:
                if (!assetRemove_.id) {
                    return false;
                }
                changes_.assetRemoves.push_back(
                    {std::move(*assetRemove_.id), std::move(assetRemove_.cascadingTypes)});
                return true;
            case Place::Rule:
                if (rule_.removesAssets) {
                    if (!rule_.type) {
                        return false;
                    }
                    assetRemove_.cascadingTypes.insert(std::move(*rule_.type));
                }
                return true;
            default: return true;
        }
    }

    bool Scalar(Kind kind, std::string_view text = {}) {
        const std::optional<Place> place = PlaceOf(kind);
        if (!place) {
            return false;
        }
        const Frame& parent = frames_.back();
        const std::string_view key = parent.key;
        const bool isString = kind == Kind::String;
        // Where a text is wanted, nothing else will do.
        const auto take = [&](std::optional<utility::string_t>& into) {
            if (isString) {
                into = Text(text);
            }
            return isString;
        };
        switch (parent.place) {
            case Place::InsertFromAsset: return key != "id" || take(insert_.from);
            case Place::InsertToAsset: return key != "id" || take(insert_.to);
            case Place::Insert: return key != "type" || take(insert_.type);
            case Place::Remove: return key != "id" || take(removeId_);
            case Place::AssetRemove: return key != "id" || take(assetRemove_.id);
            case Place::Rule:
                if (key == "removeAssets") {
                    rule_.removesAssets = kind == Kind::True;
                } else if (key == "type") {
                    rule_.type.reset();
                    take(rule_.type);
                }
                return true;
            default: return true;
        }
    }

    PayloadRelationships& relationships_;
    /// Kept from one value to the next, with the room that it has made for itself.
    rapidjson::Reader reader_;
    std::vector<Frame> frames_;
    PayloadRelationships::Changes changes_;

    // The request that is being read
    struct {
        std::optional<utility::string_t> from;
        std::optional<utility::string_t> to;
        std::optional<utility::string_t> type;
        std::optional<utility::string_t> componentKey;
    } insert_;
    std::optional<utility::string_t> removeId_;
    struct {
        std::optional<utility::string_t> id;
        std::set<utility::string_t> cascadingTypes;
    } assetRemove_;
    struct {
        bool removesAssets = false;
        std::optional<utility::string_t> type;
    } rule_;
};

namespace {

/// What RapidJSON asks of a stream that it only reads.
struct ReadOnlyStream {
    using Ch = char;

    // Only for writing streams.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch /*c*/) {}
    void Flush() {}
    std::size_t PutEnd(Ch* /*begin*/) { return 0; }
};

// The names of the members that the walk looks for: in an entry, its relationships and its assets; in
// them, the lists of records that it reads. Every other member of an entry is passed over unread.
constexpr std::string_view kRelationships = "relationships";
constexpr std::string_view kAssets = "assets";
constexpr std::string_view kRemove = "remove";
constexpr std::string_view kInsert = "insert";
constexpr std::array kWalkedNames = {kRelationships, kAssets, kRemove, kInsert};

constexpr bool IsLowerCase(char c) {
    return c >= 'a' && c <= 'z';
}
// So a member's name that holds anything else is none of them.
static_assert(std::ranges::all_of(kWalkedNames, [](std::string_view name) {
    return std::ranges::all_of(name, IsLowerCase);
}));

/// Where a byte-wise walk stands as to texts.
struct TextPlace {
    bool isInText = false;
    /// Whether the next byte is escaped. A backslash escapes the byte after it wherever it stands, outside
    /// texts too, where valid JSON has none, as the block walk reads it; an escaped quote opens and closes no
    /// text, while an escaped bracket outside texts counts as any other.
    bool isEscaped = false;

    /// Moves past `c`: true when it stands outside texts, and opens none.
    bool PassesOutside(char c) {
        const bool wasEscaped = std::exchange(isEscaped, !isEscaped && c == '\\');
        if (c == '"' && !wasEscaped) {
            isInText = !isInText;
            return false;
        }
        return !isInText;
    }
};

/// A file read from its start, a buffer at a time: a stream for RapidJSON's reader, and the ground that the
/// walk below passes over without reading what it skips.
class FileStream : public ReadOnlyStream {
public:
    FileStream(std::FILE* file, std::size_t bufferBytes)
        : file_(file), buffer_(std::max<std::size_t>(bufferBytes, 1)), next_(buffer_.data()), end_(next_) {
        Fill();
    }

    Ch Peek() const { return next_ == end_ ? '\0' : *next_; }
    Ch Take() {
        const Ch c = Peek();
        if (next_ != end_ && ++next_ == end_) [[unlikely]] {
            Fill();
        }
        return c;
    }
    std::size_t Tell() const {
        return static_cast<std::size_t>(start_) + static_cast<std::size_t>(next_ - buffer_.data());
    }
    bool IsAtEnd() const { return next_ == end_; }

    /// Indented text is much of it whitespace, so this goes through the buffer without a test of its end for
    /// each byte.
    void SkipSpace() {
        while (!IsAtEnd()) {
            const char* at = next_;
            while (at != end_ && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) {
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
    /// The most bytes of a text that `SkipString` keeps: as many as the longest name that the walk looks
    /// for takes with every letter escaped. A longer text is kept only that far, and is no such name.
    static constexpr std::size_t kMostKeptBytes = 6 * kRelationships.size();

    /// Past the text that begins here, with its closing quote. `kept`, if given, gets its bytes, escapes as
    /// they stand, up to one more than `kMostKeptBytes`. A block of 64 bytes goes at once, as in
    /// `SkipContainer`; near the buffer's end, and where the machine cannot compare bytes by the block, runs
    /// without quote or backslash go at once.
    void SkipString(std::string* kept = nullptr) {
        Take();
        bool isEscaped = false;
        while (!IsAtEnd()) {
#ifdef KIV_PAYLOAD_BLOCKS
            if (end_ - next_ >= kBlockBytes) {
                const Marks marks = MarksOf(next_, /*withBrackets=*/false);
                const std::uint64_t quotes = marks.quotes & ~EscapedBytes(marks.backslashes, isEscaped);
                const bool isClosed = quotes != 0;
                const int length = isClosed ? std::countr_zero(quotes) : static_cast<int>(kBlockBytes);
                Keep(kept, next_, next_ + length);
                Advance(next_ + length + (isClosed ? 1 : 0));
                if (isClosed) {
                    return;
                }
                continue;
            }
#endif
            if (std::exchange(isEscaped, false)) {
                Keep(kept, next_, next_ + 1);
                Advance(next_ + 1);
                continue;
            }
            const char* const mark = FindMark(next_, end_);
            Keep(kept, next_, mark);
            if (mark == end_) {
                Advance(mark);
                continue;
            }
            const bool isQuote = *mark == '"';
            if (!isQuote) {
                Keep(kept, mark, mark + 1);
                isEscaped = true;
            }
            Advance(mark + 1);
            if (isQuote) {
                return;
            }
        }
    }
    /// Past the number that begins here, as far as JSON's grammar for numbers goes: false where what begins
    /// here is no number, `-`, `01`, `1.`, `1e` or `1e5.5` among them.
    bool SkipNumber() {
        return SkipNumberPart() && std::string_view("0123456789.eE+-").find(Peek()) == std::string_view::npos;
    }
    /// Past the value that begins here, unread: the consumer has checked the file whole.
    void SkipValue() {
        SkipSpace();
        if (Peek() == '"') {
            SkipString();
            return;
        }
        if (Peek() != '{' && Peek() != '[') {
            while (!IsAtEnd() && !IsEndOfScalar(Peek())) {
                Take();
            }
            return;
        }
        SkipContainer();
    }
    /// Why the file could not be read, once it could not.
    const std::error_code& Failure() const {
        return failure_;
    }
    /// Goes back to where `Tell` was `offset`.
    bool Seek(std::uint64_t offset) {
#ifdef _WIN32
        const bool isThere = _fseeki64(file_, static_cast<long long>(offset), SEEK_SET) == 0;
#else
        const bool isThere = fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
        if (isThere) {
            start_ = offset;
            end_ = buffer_.data();
            Fill();
        } else if (!failure_) {
            failure_ = std::error_code(errno, std::generic_category());
        }
        return isThere;
    }

private:
    /// Past as much of the number that begins here as the grammar takes: false where it is cut short.
    bool SkipNumberPart() {
        const auto isDigit = [&] { return Peek() >= '0' && Peek() <= '9'; };
        const auto digits = [&] {
            const bool hasDigit = isDigit();
            while (isDigit()) {
                Take();
            }
            return hasDigit;
        };
        if (Peek() == '-') {
            Take();
        }
        if (Peek() == '0') {
            Take();
        } else if (!digits()) {
            return false;
        }
        if (Peek() == '.' && (Take(), !digits())) {
            return false;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            Take();
            if (Peek() == '+' || Peek() == '-') {
                Take();
            }
            return digits();
        }
        return true;
    }
#ifdef KIV_PAYLOAD_BLOCKS
    /// Where the bytes of a block of 64 are quotes, backslashes, opening and closing brackets: bit `i` for
    /// byte `i`.
    struct Marks {
        std::uint64_t quotes = 0;
        std::uint64_t backslashes = 0;
        std::uint64_t opens = 0;
        std::uint64_t closes = 0;
    };
    static constexpr std::ptrdiff_t kBlockBytes = 64;

    /// The brackets only `withBrackets`.
    static Marks MarksOf(const char* block, bool withBrackets) {
        Marks marks;
        for (int i = 0; i < kBlockBytes; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
            const auto where = [&](__m128i in, char c) {
                return static_cast<std::uint64_t>(
                           static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, _mm_set1_epi8(c)))))
                       << i;
            };
            marks.quotes |= where(bytes, '"');
            marks.backslashes |= where(bytes, '\\');
            if (withBrackets) {
                // With the 0x20 bit set, '[' is '{' and ']' is '}', and no other byte is either.
                const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
                marks.opens |= where(folded, '{');
                marks.closes |= where(folded, '}');
            }
        }
        return marks;
    }

    /// Bit `i` set where byte `i` is escaped: where it follows a backslash that is not escaped itself.
    /// `isFirstEscaped` says whether the block's first byte is, and becomes whether the next block's is.
    ///
    /// In a run of backslashes, every other one escapes the byte after it, counted from the run's start.
    /// Added to the backslashes, the starts of the runs that begin on an odd bit carry through those runs:
    /// `carried` holds the runs that begin on an even bit as they are, and for each other run a carry one bit
    /// past its end. The even bits, flipped where `carried` shifted up by one has a bit, then hold the
    /// escapes: an even run lands on the bytes after its backslashes, setting the odd ones, where its escapes
    /// fall, and clearing the even ones; an odd run is gone but for its carry, so the even bits after it
    /// stay, where its escapes fall. Only the bytes after a backslash are kept. On 16 bits, bit 15 first:
    ///
    ///     backslashes        0001 0001 1100 0110   runs at 1 and 2, 6 to 8, and 12
    ///     followsBackslash   0010 0011 1000 1100
    ///     oddStarts          0000 0000 0000 0010   the run at 1
    ///     carried            0001 0001 1100 1000   the runs at 6 and at 12, and the carry of the run at 1
    ///     escaped            0010 0010 1000 0100   bits 2, 7, 9 and 13
    ///
    /// A carry out of the block's top bit is the next block's first escape.
    static std::uint64_t EscapedBytes(std::uint64_t backslashes, bool& isFirstEscaped) {
        constexpr std::uint64_t kEvenBits = 0x5555'5555'5555'5555;
        const std::uint64_t escapedFirst = isFirstEscaped ? 1 : 0;
        backslashes &= ~escapedFirst;
        const std::uint64_t followsBackslash = backslashes << 1 | escapedFirst;
        const std::uint64_t oddStarts = backslashes & ~kEvenBits & ~followsBackslash;
        const std::uint64_t carried = oddStarts + backslashes;
        isFirstEscaped = carried < backslashes;
        return (kEvenBits ^ (carried << 1)) & followsBackslash;
    }

    /// Bit `i` set where an odd number of the bits up to `i` are.
    static std::uint64_t PrefixXor(std::uint64_t bits) {
        for (int shift = 1; shift < 64; shift *= 2) {
            bits ^= bits << shift;
        }
        return bits;
    }
#endif

    /// Past the container that begins here. Only brackets outside texts matter. A block of 64 bytes goes at
    /// once: its quotes that are not escaped tell which of its bytes lie in texts. Near the buffer's end, and
    /// where the machine cannot compare bytes by the block, it goes a byte at a time.
    void SkipContainer() {
        std::size_t depth = 0;
        TextPlace text;
        while (!IsAtEnd()) {
#ifdef KIV_PAYLOAD_BLOCKS
            if (end_ - next_ >= kBlockBytes) {
                const Marks marks = MarksOf(next_, /*withBrackets=*/true);
                const std::uint64_t quotes = marks.quotes & ~EscapedBytes(marks.backslashes, text.isEscaped);
                // A text's bytes from its opening quote up to its closing one.
                const std::uint64_t inText = PrefixXor(quotes) ^ (text.isInText ? ~std::uint64_t{0} : 0);
                text.isInText = (inText >> 63) != 0;
                for (std::uint64_t brackets = (marks.opens | marks.closes) & ~inText; brackets != 0;
                     brackets &= brackets - 1) {
                    const int at = std::countr_zero(brackets);
                    if (((marks.opens >> at) & 1) != 0) {
                        ++depth;
                    } else if (--depth == 0) {
                        Advance(next_ + at + 1);
                        return;
                    }
                }
                Advance(next_ + kBlockBytes);
                continue;
            }
#endif
            const char c = Take();
            if (!text.PassesOutside(c)) {
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return;
            }
        }
    }

    static bool IsEndOfScalar(char c) {
        return c == ',' || c == ']' || c == '}' || c == ':' || c == ' ' || c == '\t' || c == '\n' ||
               c == '\r' || c == '"' || c == '{' || c == '[';
    }
    /// The first quote or backslash from `from` on; `to` when there is none.
    static const char* FindMark(const char* from, const char* to) {
#ifdef KIV_PAYLOAD_BLOCKS
        for (; to - from >= 16; from += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const auto marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
            if (marks != 0) {
                return from + std::countr_zero(marks);
            }
        }
#endif
        while (from != to && *from != '"' && *from != '\\') {
            ++from;
        }
        return from;
    }
    static void Keep(std::string* kept, const char* from, const char* to) {
        if (kept && kept->size() <= kMostKeptBytes) {
            kept->append(from,
                         std::min(static_cast<std::size_t>(to - from), kMostKeptBytes + 1 - kept->size()));
        }
    }
    void Advance(const char* to) {
        next_ = to;
        if (next_ == end_) {
            Fill();
        }
    }
    [[gnu::noinline]] void Fill() {
        start_ += static_cast<std::uint64_t>(end_ - buffer_.data());
        next_ = buffer_.data();
        errno = 0;
        end_ = next_ + std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (end_ == next_ && std::ferror(file_) != 0 && !failure_) {
            failure_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        }
    }

    std::FILE* file_;
    std::vector<char> buffer_;
    std::uint64_t start_ = 0;
    const char* next_;
    const char* end_;
    std::error_code failure_;
};

/// What RapidJSON reads of a record: the file as it stands, but for its numbers, which all read as 0, and
/// what is no number, which reads as a byte that no value begins with.
class NumbersAsZero : public ReadOnlyStream {
public:
    explicit NumbersAsZero(FileStream& file) : file_(file) {}

    Ch Peek() {
        if (!isAtNumber_ && !text_.isInText &&
            (file_.Peek() == '-' || (file_.Peek() >= '0' && file_.Peek() <= '9'))) {
            isNumber_ = file_.SkipNumber();
            isAtNumber_ = true;
        }
        if (isAtNumber_) {
            return isNumber_ ? '0' : kNoValue;
        }
        return file_.Peek();
    }
    Ch Take() {
        const Ch c = Peek();
        if (std::exchange(isAtNumber_, false)) {
            return c;
        }
        file_.Take();
        text_.PassesOutside(c);
        return c;
    }
    std::size_t Tell() const { return file_.Tell(); }

private:
    static constexpr Ch kNoValue = '#';

    FileStream& file_;
    TextPlace text_;
    /// Whether the 0 that stands for the number that the file has just passed is still to be taken.
    bool isAtNumber_ = false;
    /// Whether what the file has just passed was a number.
    bool isNumber_ = true;
};

/// The value of a hexadecimal digit; empty for what is none.
std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? std::optional(static_cast<unsigned>(lower - 'a' + 10))
                                        : std::nullopt;
}

/// Which name that the walk looks for the name of a member, as it stands in the file, reads as; none where
/// it reads as no such name, has an escape that is not whole, or is longer than the stream keeps. The name
/// is read only until that is known: each character is held against the names that it may still begin.
std::optional<std::string_view> WalkedName(std::string_view raw) {
    if (raw.size() > FileStream::kMostKeptBytes) {
        return std::nullopt;
    }
    // Bit `n` for the name `n`, while the characters so far begin it.
    unsigned left = (1U << kWalkedNames.size()) - 1;
    std::size_t length = 0;
    for (std::size_t i = 0; i < raw.size() && left != 0; ++i, ++length) {
        char c = raw[i];
        // Of the other escapes, none reads as a letter.
        if (c == '\\') {
            if (i + 5 >= raw.size() || raw[i + 1] != 'u') {
                return std::nullopt;
            }
            unsigned code = 0;
            for (std::size_t digit = 2; digit <= 5; ++digit) {
                const std::optional<unsigned> value = HexDigit(raw[i + digit]);
                if (!value) {
                    return std::nullopt;
                }
                code = code * 16 + *value;
            }
            c = static_cast<char>(code < 0x80 ? code : 0);
            i += 5;
        }
        if (!IsLowerCase(c)) {
            return std::nullopt;
        }
        for (std::size_t name = 0; name < kWalkedNames.size(); ++name) {
            if (length >= kWalkedNames[name].size() || kWalkedNames[name][length] != c) {
                left &= ~(1U << name);
            }
        }
    }
    for (std::size_t name = 0; name < kWalkedNames.size(); ++name) {
        if ((left >> name & 1U) != 0 && kWalkedNames[name].size() == length) {
            return kWalkedNames[name];
        }
    }
    return std::nullopt;
}

/// Reads what `read` reads from `stream` on. RapidJSON refuses numbers beyond a double's range, which JSON
/// allows and whose value the query never needs; so what it refuses is read again, at more cost, with every
/// number read as 0.
template <class Read>
bool ReadWithLargeNumbers(FileStream& stream, PayloadReader& reader, const Read& read) {
    const std::uint64_t start = stream.Tell();
    const PayloadReader::Asked asked = reader.SoFar();
    if (read(stream)) {
        return true;
    }
    reader.GoBackTo(asked);
    NumbersAsZero numbers(stream);
    return stream.Seek(start) && read(numbers);
}

/// Reads the value of a member that holds records, from `stream` on: a list a record at a time, so that
/// only a record that is refused is read again.
bool ReadRecords(FileStream& stream, PayloadReader& reader, PayloadReader::Within within,
                 const std::string& key) {
    if (stream.Peek() != '[') {
        return ReadWithLargeNumbers(stream, reader,
                                    [&](auto& from) { return reader.ReadMember(from, within, key); });
    }
    stream.Take();
    stream.SkipSpace();
    if (stream.Peek() == ']') {
        stream.Take();
        return true;
    }
    for (;;) {
        if (!ReadWithLargeNumbers(stream, reader,
                                  [&](auto& from) { return reader.ReadElement(from, within, key); })) {
            return false;
        }
        stream.SkipSpace();
        const char after = stream.Take();
        if (after == ']') {
            return true;
        }
        if (after != ',') {
            return false;
        }
        stream.SkipSpace();
    }
}

/// Past the comma after a member or an element, or up to the bracket that closes them. False on anything
/// else.
bool PastSeparator(FileStream& stream, char closing) {
    stream.SkipSpace();
    if (stream.Peek() != ',') {
        return stream.Peek() == closing;
    }
    stream.Take();
    stream.SkipSpace();
    return true;
}

/// Calls `member` with the stream at the value of each member of the record that begins here, and its name;
/// `member` must leave the stream after the value. False when the text is no record.
template <class Member>
bool ForEachMember(FileStream& stream, const Member& member) {
    stream.Take();
    std::string raw;
    for (stream.SkipSpace(); stream.Peek() != '}';) {
        raw.clear();
        if (stream.Peek() != '"') {
            return false;
        }
        stream.SkipString(&raw);
        stream.SkipSpace();
        if (stream.Take() != ':') {
            return false;
        }
        stream.SkipSpace();
        if (!member(WalkedName(raw))) {
            return false;
        }
        if (!PastSeparator(stream, '}')) {
            return false;
        }
    }
    stream.Take();
    return true;
}

/// Reads the members of an entry that change relationships, and passes over the rest, the bulk of a
/// payload, without reading it.
bool ReadEntries(FileStream& stream, PayloadReader& reader) {
    using Within = PayloadReader::Within;

    stream.SkipSpace();
    if (stream.Take() != '[') {
        return false;
    }
    for (stream.SkipSpace(); stream.Peek() != ']';) {
        if (stream.Peek() == '{') {
            const bool isRead = ForEachMember(stream, [&](std::optional<std::string_view> name) {
                const bool isRelationships = name == kRelationships;
                if (stream.Peek() != '{' || (!isRelationships && name != kAssets)) {
                    stream.SkipValue();
                    return true;
                }
                const Within within = isRelationships ? Within::Relationships : Within::Assets;
                return ForEachMember(stream, [&](std::optional<std::string_view> member) {
                    if (member == kRemove || (isRelationships && member == kInsert)) {
                        return ReadRecords(stream, reader, within, std::string(*member));
                    }
                    stream.SkipValue();
                    return true;
                });
            });
            if (!isRead) {
                return false;
            }
            reader.EndEntry();
        } else {
            stream.SkipValue();
        }
        if (!PastSeparator(stream, ']')) {
            return false;
        }
    }
    return true;
}

}  // namespace

PayloadRelationships::PayloadRelationships(const std::filesystem::path& payload, std::size_t bufferBytes) {
#ifdef _WIN32
    std::FILE* const opened = _wfopen(payload.c_str(), L"rb");
#else
    std::FILE* const opened = std::fopen(payload.c_str(), "rb");
#endif
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, std::fclose);
    if (!file) {
        throw std::system_error(errno, std::generic_category(), "cannot open the payload");
    }
    *this = PayloadRelationships(file.get(), bufferBytes);
}

PayloadRelationships::PayloadRelationships(std::FILE* payload, std::size_t bufferBytes) {
    FileStream stream(payload, bufferBytes);
    PayloadReader reader(*this);
    const bool isRead = ReadEntries(stream, reader);
    if (stream.Failure()) {
        throw std::system_error(stream.Failure(), "cannot read the payload");
    }
    if (!isRead) {
        throw web::json::json_exception("not a payload");
    }
}

void PayloadRelationships::AppendOutgoing(const KivCustomId& from,
                                          std::vector<KivTestUtil::OutgoingRelationship>& list) const {
    if (const auto node = nodes_.find(from.Id()); node != nodes_.end()) {
        for (const auto& [to, edge] : node->second.outgoing) {
            list.push_back({from, KivCustomId(IdFromKiv_t{}, to), edge.componentKey});
        }
    }
}

void PayloadRelationships::Apply(const Changes& changes) {
    for (const Id& id : changes.relationshipRemoves) {
        RemoveRelationship(id);
    }
    for (const Changes::Insert& insert : changes.relationshipInserts) {
        nodes_[insert.from].outgoing[insert.to] = {insert.type, insert.componentKey};
        nodes_[insert.to].incoming.insert(insert.from);
    }
    for (const Changes::AssetRemove& remove : changes.assetRemoves) {
        RemoveAsset(remove);
    }
}

void PayloadRelationships::RemoveRelationship(const Id& id) {
    const utility::string_t separator = KivTestUtil::kRelationshipIdSeparator;
    if (const auto split = id.find(separator); split != Id::npos) {
        const Id from = id.substr(0, split);
        const Id to = id.substr(split + separator.size());
        nodes_[from].outgoing.erase(to);
        nodes_[to].incoming.erase(from);
    }
}

void PayloadRelationships::RemoveAsset(const Changes::AssetRemove& request) {
    std::vector<Id> doomed{request.id};
    while (!doomed.empty()) {
        const auto removed = nodes_.extract(doomed.back());
        doomed.pop_back();
        if (!removed) {
            continue;
        }
        for (const Id& from : removed.mapped().incoming) {
            nodes_[from].outgoing.erase(removed.key());
        }
        for (const auto& [to, edge] : removed.mapped().outgoing) {
            nodes_[to].incoming.erase(removed.key());
            if (request.cascadingTypes.contains(edge.type)) {
                doomed.push_back(to);
            }
        }
    }
}

}  // namespace Vorn
