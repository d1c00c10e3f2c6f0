/*
 * Holds one arbitrary JSON value just as it was given, and moves it through a multipart form as
 * one part, named from the prefix and "json".
 */
#include "client/model/Value.h"

namespace norvane::kiv::client::model {
namespace {

constexpr utility::char_t kPartKey[] = _XPLATSTR("json");

}  // namespace

Value::Value() : FreeFormRecord(web::json::value::null()) {}

bool Value::fromJson(const web::json::value& json) {
    json_ = json;
    // Null counts as set too, which tells it from no value.
    isSet_ = true;
    return true;
}

void Value::toMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& prefix) const {
    writePart(*multipart, partName(prefix, kPartKey));
}

bool Value::fromMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& prefix) {
    return readPart(*multipart, partName(prefix, kPartKey));
}

}  // namespace norvane::kiv::client::model
