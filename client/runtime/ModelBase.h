#pragma once

#include <concepts>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <cpprest/json.h>

#include "client/runtime/HttpContent.h"
#include "client/runtime/MultipartFormData.h"

namespace norvane::kiv::client::model {

namespace detail {

/// Appends `open`, what `write` writes of each element with a comma between two, and `close`: a JSON array
/// or object.
template <class Range, class Write>
void appendJoined(utility::string_t& text, utility::char_t open, Range&& elements, const Write& write,
                  utility::char_t close) {
    text += open;
    bool isFirst = true;
    for (const auto& element : std::forward<Range>(elements)) {
        if (!std::exchange(isFirst, false)) {
            text += ',';
        }
        write(element);
    }
    text += close;
}

}  // namespace detail

/// The base of every record, and the home of the conversions between a value and its three outside forms:
/// JSON, text, and a part of a multipart form.
///
/// Reading is lenient. A value of the wrong type makes the result false and leaves the type's default in the
/// output, and a container is read to its end all the same. Only these throw: text that should be JSON and is
/// not, a date whose JSON is neither a string nor null, bad Base64 (each a `web::json::json_exception`), and
/// a part whose text is not UTF-8.
///
/// The host library is built from the same definitions, so the order of the virtual operations is fixed.
class ModelBase {
public:
    virtual ~ModelBase() = default;

    virtual void validate() = 0;
    virtual web::json::value toJson() const = 0;
    virtual bool fromJson(const web::json::value& json) = 0;
    /// The parts are named "<prefix>.<key>", or by their key alone if `prefix` is empty.
    virtual void toMultipart(std::shared_ptr<MultipartFormData> multipart,
                             const utility::string_t& prefix) const = 0;
    virtual bool fromMultipart(std::shared_ptr<MultipartFormData> multipart,
                               const utility::string_t& prefix) = 0;
    /// Whether a free-form record has taken a value. Always false for a record with properties.
    virtual bool isSet() const { return isSet_; }

    // To JSON. Dates are ISO 8601. Null stands for what `isNullInJson` says.

    static web::json::value toJson(const utility::string_t& value);
    static web::json::value toJson(int32_t value);
    static web::json::value toJson(int64_t value);
    static web::json::value toJson(float value);
    static web::json::value toJson(double value);
    static web::json::value toJson(bool value);
    static web::json::value toJson(const utility::datetime& value);
    static web::json::value toJson(const web::json::value& value);
    static web::json::value toJson(const std::shared_ptr<HttpContent>& part);
    template <class T>
    static web::json::value toJson(const std::shared_ptr<T>& pointer);
    template <class T>
    static web::json::value toJson(const std::vector<T>& list);
    template <class T>
    static web::json::value toJson(const std::map<utility::string_t, T>& map);

    // To JSON text, appended: what `toJson(value).serialize()` gives, byte for byte, without the value or a
    // string apart. A run's payload is written and measured with these, a few hundred megabytes of them.

    static void appendJson(utility::string_t& text, const utility::string_t& value);
    static void appendJson(utility::string_t& text, int32_t value);
    static void appendJson(utility::string_t& text, int64_t value);
    static void appendJson(utility::string_t& text, float value);
    static void appendJson(utility::string_t& text, double value);
    static void appendJson(utility::string_t& text, bool value);
    static void appendJson(utility::string_t& text, const utility::datetime& value);
    static void appendJson(utility::string_t& text, const web::json::value& value);
    static void appendJson(utility::string_t& text, const std::shared_ptr<HttpContent>& part);
    template <class T>
    static void appendJson(utility::string_t& text, const std::shared_ptr<T>& pointer);
    template <class T>
    static void appendJson(utility::string_t& text, const std::vector<T>& list);
    template <class T>
    static void appendJson(utility::string_t& text, const std::map<utility::string_t, T>& map);

    /// Whether a value's JSON is null: an empty pointer's, and an empty map's.
    template <class T>
    static bool isNullInJson(const std::shared_ptr<T>& pointer) {
        return !pointer;
    }
    template <class T>
    static bool isNullInJson(const std::map<utility::string_t, T>& map) {
        return map.empty();
    }

    // From JSON. The default of a real number is NaN. An empty pointer gets a new object, unless it is to a
    // part. Lists and maps are added to, and a map keeps the entries it has.

    static bool fromJson(const web::json::value& json, utility::string_t& out);
    static bool fromJson(const web::json::value& json, int32_t& out);
    static bool fromJson(const web::json::value& json, int64_t& out);
    static bool fromJson(const web::json::value& json, float& out);
    static bool fromJson(const web::json::value& json, double& out);
    static bool fromJson(const web::json::value& json, bool& out);
    static bool fromJson(const web::json::value& json, utility::datetime& out);
    static bool fromJson(const web::json::value& json, web::json::value& out);
    static bool fromJson(const web::json::value& json, std::shared_ptr<HttpContent>& out);
    template <class T>
    static bool fromJson(const web::json::value& json, std::shared_ptr<T>& out);
    template <class T>
    static bool fromJson(const web::json::value& json, std::vector<T>& out);
    template <class T>
    static bool fromJson(const web::json::value& json, std::map<utility::string_t, T>& out);

    // To text, as a stream writes it by default: "1" and "0" for booleans, six digits for real numbers. A
    // part gives its data, and a container its JSON.

    static utility::string_t toString(const utility::string_t& value);
    static utility::string_t toString(int32_t value);
    static utility::string_t toString(int64_t value);
    static utility::string_t toString(float value);
    static utility::string_t toString(double value);
    static utility::string_t toString(bool value);
    static utility::string_t toString(const utility::datetime& value);
    static utility::string_t toString(const web::json::value& value);
    static utility::string_t toString(const std::shared_ptr<HttpContent>& part);
    template <class T>
    static utility::string_t toString(const std::vector<T>& list);
    template <class T>
    static utility::string_t toString(const std::map<utility::string_t, T>& map);

    // From text. Strings, numbers and booleans are read as a stream reads them, a string up to its first
    // blank, and give true whatever the text. Pointers and containers read JSON; a list also takes a lone
    // element.

    static bool fromString(const utility::string_t& text, utility::string_t& out);
    static bool fromString(const utility::string_t& text, int32_t& out);
    static bool fromString(const utility::string_t& text, int64_t& out);
    static bool fromString(const utility::string_t& text, float& out);
    static bool fromString(const utility::string_t& text, double& out);
    static bool fromString(const utility::string_t& text, bool& out);
    /// Leaves `out` alone if `text` is no date.
    static bool fromString(const utility::string_t& text, utility::datetime& out);
    static bool fromString(const utility::string_t& text, web::json::value& out);
    static bool fromString(const utility::string_t& text, std::shared_ptr<HttpContent>& out);
    template <class T>
    static bool fromString(const utility::string_t& text, std::shared_ptr<T>& out);
    template <class T>
    static bool fromString(const utility::string_t& text, std::vector<T>& out);
    template <class T>
    static bool fromString(const utility::string_t& text, std::map<utility::string_t, T>& out);

    // To a new "form-data" part that holds the value's text. An empty pointer gives a part with nothing set.

    template <class T>
    static std::shared_ptr<HttpContent> toHttpContent(const utility::string_t& name, const T& value,
                                                      const utility::string_t& contentType);
    template <class T>
    static std::shared_ptr<HttpContent> toHttpContent(const utility::string_t& name,
                                                      const std::shared_ptr<T>& pointer,
                                                      const utility::string_t& contentType);
    /// `part` under another name. The two share their data stream.
    static std::shared_ptr<HttpContent> toHttpContent(const utility::string_t& name,
                                                      const std::shared_ptr<HttpContent>& part);

    // From a part: `fromString` of all its text. An empty `part` gives false and leaves `out` alone.

    template <class T>
    static bool fromHttpContent(std::shared_ptr<HttpContent> part, T& out);
    template <class T>
    static bool fromHttpContent(std::shared_ptr<HttpContent> part, std::shared_ptr<T>& out);
    /// Takes the whole text, blanks included.
    static bool fromHttpContent(std::shared_ptr<HttpContent> part, utility::string_t& out);
    /// Gives the zero date, and still true, if the text is no date.
    static bool fromHttpContent(std::shared_ptr<HttpContent> part, utility::datetime& out);

    // Base64 by RFC 4648, padded and without line breaks, of a text's UTF-8 or of a stream from its first
    // byte.

    static utility::string_t toBase64(utility::string_t text);
    static utility::string_t toBase64(std::shared_ptr<std::istream> stream);
    static std::shared_ptr<std::istream> fromBase64(const utility::string_t& text);

protected:
    static utility::string_t partName(const utility::string_t& prefix, const utility::char_t* key);

    bool isSet_ = false;

private:
    static std::shared_ptr<HttpContent> textPart(const utility::string_t& name, utility::string_t text,
                                                 const utility::string_t& contentType);
};

namespace detail {

/// Appends a JSON object of `members`, pairs of a name and a value: each name as a JSON text, a colon, and
/// what `writeValue` writes of the value.
template <class Members, class WriteValue>
void appendObject(utility::string_t& text, const Members& members, const WriteValue& writeValue) {
    appendJoined(
        text, '{', members,
        [&](const auto& member) {
            ModelBase::appendJson(text, member.first);
            text += ':';
            writeValue(member.second);
        },
        '}');
}

}  // namespace detail

template <class T>
web::json::value ModelBase::toJson(const std::shared_ptr<T>& pointer) {
    if (isNullInJson(pointer)) {
        return web::json::value::null();
    }
    if constexpr (std::derived_from<T, ModelBase>) {
        return pointer->toJson();
    } else {
        return toJson(*pointer);
    }
}

template <class T>
web::json::value ModelBase::toJson(const std::vector<T>& list) {
    std::vector<web::json::value> elements;
    elements.reserve(list.size());
    for (const auto& element : list) {
        elements.push_back(toJson(element));
    }
    return web::json::value::array(std::move(elements));
}

template <class T>
web::json::value ModelBase::toJson(const std::map<utility::string_t, T>& map) {
    if (isNullInJson(map)) {
        return web::json::value::null();
    }
    std::vector<std::pair<utility::string_t, web::json::value>> fields;
    fields.reserve(map.size());
    for (const auto& [key, value] : map) {
        fields.emplace_back(key, toJson(value));
    }
    return web::json::value::object(std::move(fields));
}

template <class T>
void ModelBase::appendJson(utility::string_t& text, const std::shared_ptr<T>& pointer) {
    if (isNullInJson(pointer)) {
        text += _XPLATSTR("null");
    } else if constexpr (std::derived_from<T, ModelBase>) {
        pointer->appendJson(text);
    } else {
        appendJson(text, *pointer);
    }
}

template <class T>
void ModelBase::appendJson(utility::string_t& text, const std::vector<T>& list) {
    detail::appendJoined(
        text, '[', list, [&](const T& element) { appendJson(text, element); }, ']');
}

template <class T>
void ModelBase::appendJson(utility::string_t& text, const std::map<utility::string_t, T>& map) {
    if (isNullInJson(map)) {
        text += _XPLATSTR("null");
        return;
    }
    detail::appendObject(text, map, [&](const T& value) { appendJson(text, value); });
}

template <class T>
bool ModelBase::fromJson(const web::json::value& json, std::shared_ptr<T>& out) {
    if (!out) {
        out = std::make_shared<T>();
    }
    if constexpr (std::derived_from<T, ModelBase>) {
        return out->fromJson(json);
    } else {
        return fromJson(json, *out);
    }
}

template <class T>
bool ModelBase::fromJson(const web::json::value& json, std::vector<T>& out) {
    if (!json.is_array()) {
        return false;
    }
    bool ok = true;
    for (const auto& element : json.as_array()) {
        ok &= fromJson(element, out.emplace_back());
    }
    return ok;
}

template <class T>
bool ModelBase::fromJson(const web::json::value& json, std::map<utility::string_t, T>& out) {
    if (!json.is_object()) {
        return false;
    }
    bool ok = true;
    for (const auto& [key, field] : json.as_object()) {
        T value{};
        ok &= fromJson(field, value);
        out.try_emplace(key, std::move(value));
    }
    return ok;
}

template <class T>
utility::string_t ModelBase::toString(const std::vector<T>& list) {
    return toJson(list).serialize();
}

template <class T>
utility::string_t ModelBase::toString(const std::map<utility::string_t, T>& map) {
    return toJson(map).serialize();
}

template <class T>
bool ModelBase::fromString(const utility::string_t& text, std::shared_ptr<T>& out) {
    return fromJson(web::json::value::parse(text), out);
}

template <class T>
bool ModelBase::fromString(const utility::string_t& text, std::vector<T>& out) {
    const auto json = web::json::value::parse(text);
    return json.is_array() ? fromJson(json, out) : fromJson(json, out.emplace_back());
}

template <class T>
bool ModelBase::fromString(const utility::string_t& text, std::map<utility::string_t, T>& out) {
    return fromJson(web::json::value::parse(text), out);
}

template <class T>
std::shared_ptr<HttpContent> ModelBase::toHttpContent(const utility::string_t& name, const T& value,
                                                      const utility::string_t& contentType) {
    return textPart(name, toString(value), contentType);
}

template <class T>
std::shared_ptr<HttpContent> ModelBase::toHttpContent(const utility::string_t& name,
                                                      const std::shared_ptr<T>& pointer,
                                                      const utility::string_t& contentType) {
    return pointer ? toHttpContent(name, toJson(pointer), contentType) : std::make_shared<HttpContent>();
}

template <class T>
bool ModelBase::fromHttpContent(std::shared_ptr<HttpContent> part, T& out) {
    return part && fromString(toString(part), out);
}

template <class T>
bool ModelBase::fromHttpContent(std::shared_ptr<HttpContent> part, std::shared_ptr<T>& out) {
    return part && fromString(toString(part), out);
}

}  // namespace norvane::kiv::client::model
