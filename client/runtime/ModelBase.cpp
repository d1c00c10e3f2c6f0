/*
 * Converts values to and from JSON, text and form parts. JSON is written in two ways that must
 * agree byte for byte: the `toJson` overloads build values of the JSON library, while the
 * `appendJson` overloads write straight into a string through the append helpers, so a change to
 * one needs its match in the other. Plain text goes through `insert` and `extract`, and dates
 * through `parseDate`. The data of a part passes through `allBytes` and `streamOver` as UTF-8
 * bytes, and reading it moves the position of a stream that other parts may share.
 */
#include "client/runtime/ModelBase.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>

namespace norvane::kiv::client::model {
namespace {

namespace conversions = utility::conversions;
using utility::datetime;
using utility::string_t;
using Json = web::json::value;

// The keys of a part in JSON.
constexpr utility::char_t kDispositionKey[] = _XPLATSTR("ContentDisposition");
constexpr utility::char_t kContentTypeKey[] = _XPLATSTR("ContentType");
constexpr utility::char_t kFileNameKey[] = _XPLATSTR("FileName");
constexpr utility::char_t kDataKey[] = _XPLATSTR("InputStream");

// Both directions use the classic locale: the host's global one may group digits, or have a decimal comma.

template <class T>
string_t insert(T value) {
    utility::ostringstream_t stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return std::move(stream).str();
}

// Gives true even if nothing could be read, so callers cannot tell from the result. Text that is
// empty or blank leaves `out` as it was, text such as "abc" sets a number to 0, and an integer out
// of range becomes the nearest limit.
template <class T>
bool extract(const string_t& text, T& out) {
    utility::istringstream_t stream(text);
    stream.imbue(std::locale::classic());
    stream >> out;
    return true;
}

/// The zero date if `text` is not ISO 8601.
datetime parseDate(const string_t& text) {
    return datetime::from_string(text, datetime::ISO_8601);
}

/// Cuts a fraction toward zero. Saturates where a plain cast would be undefined.
int64_t toInt64(const web::json::number& number) {
    using Limits = std::numeric_limits<int64_t>;
    // Integers that fit are taken directly, because a double holds them exactly only up to 2^53.
    if (number.is_int64()) {
        return number.to_int64();
    }
    const double real = number.to_double();
    // The largest int64_t, 2^63 - 1, rounds up to 2^63 as a double, so the test has to be `>=`:
    // 2^63 itself no longer fits. An unsigned integer above the limit also comes this way and
    // gives the maximum. Between the limits the cast drops the fraction: 2.9 gives 2, and -2.9
    // gives -2.
    if (real >= static_cast<double>((Limits::max)())) {
        return (Limits::max)();
    }
    return real <= static_cast<double>((Limits::min)()) ? (Limits::min)() : static_cast<int64_t>(real);
}

// JSON text as the JSON library writes it: no white space, an object's members in the order it holds them,
// integers in full, real numbers with 17 significant digits in the classic locale, and in strings only the
// quote, the backslash and the control characters escaped.

template <class Text>
void appendDigits(Text& text, std::string_view digits) {
    // `std::to_chars` writes narrow characters only. Where strings are wide, each digit is widened
    // on its own, which is exact because they are all ASCII.
    if constexpr (std::is_same_v<typename Text::value_type, char>) {
        text += digits;
    } else {
        text.append(digits.begin(), digits.end());
    }
}

template <class Number, class... Format>
void appendNumber(string_t& text, Number number, Format... format) {
    // Room for a sign, 17 digits, a point and an exponent of three digits.
    std::array<char, 32> digits;
    // The error code is not looked at, since the buffer holds the longest result: 20 characters
    // for a 64-bit integer, and 24 for a real number such as -1.2345678901234567e-308.
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number, format...).ptr;
    appendDigits(text, {digits.data(), end});
}

void appendReal(string_t& text, double number) {
    constexpr int kSignificantDigits = std::numeric_limits<double>::digits10 + 2;
    appendNumber(text, number, std::chars_format::general, kSignificantDigits);
}

// The cast to unsigned matters: where `char` is signed, the bytes of a UTF-8 sequence are negative
// and would count as control characters.
bool needsEscape(utility::char_t character) {
    const auto code = static_cast<std::make_unsigned_t<utility::char_t>>(character);
    return code < 0x20 || code == '"' || code == '\\';
}

/// Where the run of characters from `next` on that need no escape ends. Most strings need none, so where they
/// are narrow eight bytes are tested at a time: whether one is below 0x20, or is a quote or a backslash once
/// these are turned into zero.
const utility::char_t* endOfPlainRun(const utility::char_t* next, const utility::char_t* end) {
    if constexpr (sizeof(utility::char_t) == 1) {
        constexpr uint64_t kOnes = 0x0101010101010101;
        constexpr uint64_t kHighBits = kOnes * 0x80;
        // Leaves the high bit of a byte set if the byte is below `bound`. For 0x20, a tab (0x09)
        // gives 0xE9 & 0xF6 = 0xE0, with the bit set, and an 'A' (0x41) gives 0x21 & 0xBE = 0x20,
        // without it. A borrow can wrongly mark a byte above a true hit, but never without one, so
        // the answer holds for the word as a whole and not for a position.
        const auto hasByteBelow = [](uint64_t word, uint64_t bound) {
            return (word - kOnes * bound) & ~word;
        };
        for (uint64_t word = 0; end - next >= 8; next += 8) {
            // Copied because `next` need not be aligned for a 64-bit read. Byte order makes no
            // difference, as every byte gets the same test.
            std::memcpy(&word, next, sizeof word);
            // The XOR turns a quote, or a backslash, into a zero byte, the only value below 1.
            if ((hasByteBelow(word, 0x20) | hasByteBelow(word ^ (kOnes * '"'), 1) |
                 hasByteBelow(word ^ (kOnes * '\\'), 1)) &
                kHighBits) {
                break;
            }
        }
    }
    // Finds the exact character in the word that stopped the loop above. It also covers the last
    // seven characters or fewer, and the whole text where characters are wide.
    while (next != end && !needsEscape(*next)) {
        ++next;
    }
    return next;
}

// Alternates between copying a plain run and writing one escape, until a run reaches the end. The
// text a"b takes two runs, a and b, with \" between them. An empty value gives just the two
// quotes.
void appendString(string_t& text, const string_t& value) {
    constexpr std::string_view kHexDigits = "0123456789ABCDEF";
    text += _XPLATSTR('"');
    const utility::char_t* next = value.data();
    const utility::char_t* const end = next + value.size();
    for (;;) {
        const utility::char_t* const runEnd = endOfPlainRun(next, end);
        text.append(next, static_cast<size_t>(runEnd - next));
        if (runEnd == end) {
            break;
        }
        next = runEnd + 1;
        const auto code = static_cast<std::make_unsigned_t<utility::char_t>>(*runEnd);
        text += _XPLATSTR('\\');
        switch (code) {
            case '"':
            case '\\': text += *runEnd; break;
            case '\b': text += _XPLATSTR('b'); break;
            case '\f': text += _XPLATSTR('f'); break;
            case '\n': text += _XPLATSTR('n'); break;
            case '\r': text += _XPLATSTR('r'); break;
            case '\t': text += _XPLATSTR('t'); break;
            default:
                text += _XPLATSTR("u00");
                text += static_cast<utility::char_t>(kHexDigits[code >> 4]);
                text += static_cast<utility::char_t>(kHexDigits[code & 0xF]);
        }
    }
    text += _XPLATSTR('"');
}

// Calls itself for the elements of arrays and the members of objects, so the stack grows with the
// depth of the value.
void appendValue(string_t& text, const Json& json) {
    switch (json.type()) {
        case Json::Null: text += _XPLATSTR("null"); break;
        case Json::Boolean: text += json.as_bool() ? _XPLATSTR("true") : _XPLATSTR("false"); break;
        case Json::String: appendString(text, json.as_string()); break;
        case Json::Number:
            // The order of the tests picks the widest form that is exact: reals first, then
            // whatever fits int64_t, negative numbers among them, and what is left can only be an
            // unsigned number above that range.
            if (const web::json::number& number = json.as_number(); !number.is_integral()) {
                appendReal(text, number.to_double());
            } else if (number.is_int64()) {
                appendNumber(text, number.to_int64());
            } else {
                appendNumber(text, number.to_uint64());
            }
            break;
        case Json::Array:
            detail::appendJoined(
                text, '[', json.as_array(), [&](const Json& element) { appendValue(text, element); }, ']');
            break;
        case Json::Object:
            detail::appendObject(text, json.as_object(),
                                 [&](const Json& value) { appendValue(text, value); });
            break;
    }
}

std::shared_ptr<std::istream> streamOver(string_t text) {
    return std::make_shared<std::stringstream>(conversions::to_utf8string(std::move(text)));
}

// Borrows `HttpContent::writeTo`, which rewinds first and copes with a missing or empty stream;
// either gives an empty string. The caller's stream is left at its end.
std::string allBytes(std::shared_ptr<std::istream> stream) {
    HttpContent part;
    part.setData(std::move(stream));
    std::ostringstream bytes;
    part.writeTo(bytes);
    return std::move(bytes).str();
}

string_t encodeBase64(const std::string& bytes) {
    return conversions::to_base64(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

}  // namespace

Json ModelBase::toJson(const string_t& value) {
    return Json::string(value);
}

Json ModelBase::toJson(int32_t value) {
    return Json::number(value);
}

Json ModelBase::toJson(int64_t value) {
    return Json::number(value);
}

Json ModelBase::toJson(float value) {
    return Json::number(static_cast<double>(value));
}

Json ModelBase::toJson(double value) {
    return Json::number(value);
}

Json ModelBase::toJson(bool value) {
    return Json::boolean(value);
}

Json ModelBase::toJson(const datetime& value) {
    return Json::string(toString(value));
}

Json ModelBase::toJson(const Json& value) {
    return value;
}

// `json` starts as null and becomes an object with the first key assigned, so an empty pointer
// gives null. The part's name is not written; a part without data gets an empty string under the
// data key.
Json ModelBase::toJson(const std::shared_ptr<HttpContent>& part) {
    Json json;
    if (part) {
        json[kDispositionKey] = Json::string(part->getContentDisposition());
        json[kContentTypeKey] = Json::string(part->getContentType());
        json[kFileNameKey] = Json::string(part->getFileName());
        json[kDataKey] = Json::string(toBase64(part->getData()));
    }
    return json;
}

void ModelBase::appendJson(string_t& text, const string_t& value) {
    appendString(text, value);
}

void ModelBase::appendJson(string_t& text, int32_t value) {
    appendNumber(text, value);
}

void ModelBase::appendJson(string_t& text, int64_t value) {
    appendNumber(text, value);
}

// Widened as in `toJson`, so that both write the same digits: 0.1f gives 0.10000000149011612.
void ModelBase::appendJson(string_t& text, float value) {
    appendReal(text, static_cast<double>(value));
}

void ModelBase::appendJson(string_t& text, double value) {
    appendReal(text, value);
}

void ModelBase::appendJson(string_t& text, bool value) {
    text += value ? _XPLATSTR("true") : _XPLATSTR("false");
}

void ModelBase::appendJson(string_t& text, const datetime& value) {
    appendString(text, toString(value));
}

void ModelBase::appendJson(string_t& text, const Json& value) {
    appendValue(text, value);
}

void ModelBase::appendJson(string_t& text, const std::shared_ptr<HttpContent>& part) {
    appendValue(text, toJson(part));
}

bool ModelBase::fromJson(const Json& json, string_t& out) {
    out = json.is_string() ? json.as_string() : string_t();
    return json.is_string();
}

// A number held as a real is refused and gives 0, where the 64-bit overload cuts it: 2.5 is false
// here, but true with the value 2 there.
bool ModelBase::fromJson(const Json& json, int32_t& out) {
    out = json.is_integer() ? json.as_integer() : 0;
    return json.is_integer();
}

bool ModelBase::fromJson(const Json& json, int64_t& out) {
    out = json.is_number() ? toInt64(json.as_number()) : 0;
    return json.is_number();
}

// Goes through the double overload, so a value that is no number arrives here as NaN and stays NaN
// in the cast.
bool ModelBase::fromJson(const Json& json, float& out) {
    double wide = 0;
    const bool ok = fromJson(json, wide);
    out = static_cast<float>(wide);
    return ok;
}

bool ModelBase::fromJson(const Json& json, double& out) {
    out = json.is_number() ? json.as_double() : std::numeric_limits<double>::quiet_NaN();
    return json.is_number();
}

bool ModelBase::fromJson(const Json& json, bool& out) {
    out = json.is_boolean() && json.as_bool();
    return json.is_boolean();
}

// `as_string` throws for JSON that is neither null nor a string. Null, and a string that is no
// date, both set the zero date and give false.
bool ModelBase::fromJson(const Json& json, datetime& out) {
    out = json.is_null() ? datetime() : parseDate(json.as_string());
    return out.is_initialized();
}

// The copy is made in any case; false only says that it is null.
bool ModelBase::fromJson(const Json& json, Json& out) {
    out = json;
    return !out.is_null();
}

bool ModelBase::fromJson(const Json& json, std::shared_ptr<HttpContent>& out) {
    if (!out) {
        return false;
    }
    bool ok = true;
    // From the first field that is no string on, every field counts as empty.
    const auto read = [&](const utility::char_t* key) {
        string_t text;
        ok = ok && fromJson(json.at(key), text);
        return text;
    };
    // A key that is absent leaves the part's field as it was and does not count as a failure. One
    // that is present but no string sets the field to empty.
    if (json.has_field(kDispositionKey)) {
        out->setContentDisposition(read(kDispositionKey));
    }
    if (json.has_field(kContentTypeKey)) {
        out->setContentType(read(kContentTypeKey));
    }
    if (json.has_field(kFileNameKey)) {
        out->setFileName(read(kFileNameKey));
    }
    if (json.has_field(kDataKey)) {
        // After an earlier failure the text is empty, which decodes to an empty stream, so the
        // part's former data is replaced even then.
        out->setData(fromBase64(read(kDataKey)));
    }
    return ok;
}

string_t ModelBase::toString(const string_t& value) {
    return value;
}

string_t ModelBase::toString(int32_t value) {
    return insert(value);
}

string_t ModelBase::toString(int64_t value) {
    return insert(value);
}

string_t ModelBase::toString(float value) {
    return insert(value);
}

string_t ModelBase::toString(double value) {
    return insert(value);
}

string_t ModelBase::toString(bool value) {
    return insert(value);
}

string_t ModelBase::toString(const datetime& value) {
    return value.to_string(datetime::ISO_8601);
}

string_t ModelBase::toString(const Json& value) {
    return value.serialize();
}

string_t ModelBase::toString(const std::shared_ptr<HttpContent>& part) {
    // By way of UTF-16, so that bytes which are not UTF-8 are refused where strings are narrow too.
    return part ? conversions::to_string_t(conversions::utf8_to_utf16(allBytes(part->getData())))
                : string_t();
}

bool ModelBase::fromString(const string_t& text, string_t& out) {
    return extract(text, out);
}

bool ModelBase::fromString(const string_t& text, int32_t& out) {
    return extract(text, out);
}

bool ModelBase::fromString(const string_t& text, int64_t& out) {
    return extract(text, out);
}

bool ModelBase::fromString(const string_t& text, float& out) {
    return extract(text, out);
}

bool ModelBase::fromString(const string_t& text, double& out) {
    return extract(text, out);
}

bool ModelBase::fromString(const string_t& text, bool& out) {
    // A stream would take every number but 0 for true.
    int32_t number = out;
    extract(text, number);
    // Only 1 is true: "2" gives false, and so does "true", which reads as 0. Blank text keeps the
    // former value, because `number` started from it.
    out = number == 1;
    return true;
}

bool ModelBase::fromString(const string_t& text, datetime& out) {
    const datetime date = parseDate(text);
    if (date.is_initialized()) {
        out = date;
    }
    return date.is_initialized();
}

// Text that is not JSON throws. The text "null" sets `out` to null and gives false.
bool ModelBase::fromString(const string_t& text, Json& out) {
    out = Json::parse(text);
    return !out.is_null();
}

// Replaces only the data. A part that is already there keeps its name, file name and content type.
bool ModelBase::fromString(const string_t& text, std::shared_ptr<HttpContent>& out) {
    if (!out) {
        out = std::make_shared<HttpContent>();
    }
    out->setData(streamOver(text));
    return true;
}

// The result is a new object, so the original keeps its name. An empty `part` gives a part without
// even the name.
std::shared_ptr<HttpContent> ModelBase::toHttpContent(const string_t& name,
                                                      const std::shared_ptr<HttpContent>& part) {
    auto renamed = std::make_shared<HttpContent>();
    if (part) {
        renamed->setName(name);
        renamed->setContentDisposition(part->getContentDisposition());
        renamed->setContentType(part->getContentType());
        renamed->setFileName(part->getFileName());
        renamed->setData(part->getData());
    }
    return renamed;
}

// Does not go through `fromString`, which would stop at the first blank.
bool ModelBase::fromHttpContent(std::shared_ptr<HttpContent> part, string_t& out) {
    if (part) {
        out = toString(part);
    }
    return part != nullptr;
}

bool ModelBase::fromHttpContent(std::shared_ptr<HttpContent> part, datetime& out) {
    if (part) {
        out = parseDate(toString(part));
    }
    return part != nullptr;
}

string_t ModelBase::toBase64(string_t text) {
    return encodeBase64(conversions::to_utf8string(std::move(text)));
}

string_t ModelBase::toBase64(std::shared_ptr<std::istream> stream) {
    return encodeBase64(allBytes(std::move(stream)));
}

// Collects six bits per digit and gives out a byte whenever eight are there. Empty text decodes to
// an empty stream.
std::shared_ptr<std::istream> ModelBase::fromBase64(const string_t& text) {
    using Text = std::basic_string_view<utility::char_t>;
    constexpr Text kAlphabet = _XPLATSTR("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    constexpr int kDigitBits = 6;
    constexpr int kByteBits = 8;
    constexpr size_t kGroupLength = 4;
    constexpr size_t kMaxPadding = 2;
    constexpr char kBadCharacter[] = "Non-Valid Character in Base 64!";
    constexpr char kBadPadding[] = "Invalid Padding in Base 64!";

    // Without a '=' the search gives `npos`, and the view covers the whole text.
    const Text digits = Text(text).substr(0, text.find(_XPLATSTR('=')));
    std::string bytes;
    size_t bits = 0;
    int bitCount = 0;
    for (const auto digit : digits) {
        const size_t value = kAlphabet.find(digit);
        if (value == Text::npos) {
            throw web::json::json_exception(kBadCharacter);
        }
        // Bits that were already given out are not cleared. They move up and at last fall off the
        // top, which is well defined for an unsigned type.
        bits = (bits << kDigitBits) | value;
        bitCount += kDigitBits;
        if (bitCount >= kByteBits) {
            bitCount -= kByteBits;
            // The cast keeps the low eight bits and so drops the older ones. For "TWFu", T and W
            // are 19 and 22: `bits` is 1238 with 12 bits counted, 4 stay behind, and 1238 >> 4 is
            // 77, an 'M'. Bits left over after the last digit are dropped, as the last four of
            // "TQ==" are.
            bytes += static_cast<char>(bits >> bitCount);
        }
    }

    const size_t padding = text.size() - digits.size();
    // "TWF" fails on its length and has no padding, so it gets the message about characters; "TQ="
    // and "A===" get the one about padding.
    if (text.size() % kGroupLength != 0 || padding > kMaxPadding) {
        throw web::json::json_exception(padding == 0 ? kBadCharacter : kBadPadding);
    }
    return std::make_shared<std::stringstream>(std::move(bytes));
}

// The prefixes "a" and "a." both turn the key "b" into "a.b", so a prefix that already ends in the
// separator does not get a second one.
string_t ModelBase::partName(const string_t& prefix, const utility::char_t* key) {
    constexpr utility::char_t kSeparator = _XPLATSTR('.');
    return prefix.empty() || prefix.ends_with(kSeparator) ? prefix + key : prefix + kSeparator + key;
}

// The text is stored as UTF-8 whatever the width of `string_t`, which is what `toString` expects
// when it reads a part back.
std::shared_ptr<HttpContent> ModelBase::textPart(const string_t& name, string_t text,
                                                 const string_t& contentType) {
    auto part = std::make_shared<HttpContent>();
    part->setName(name);
    part->setContentDisposition(_XPLATSTR("form-data"));
    part->setContentType(contentType);
    part->setData(streamOver(std::move(text)));
    return part;
}

}  // namespace norvane::kiv::client::model
