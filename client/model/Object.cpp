#include "client/model/Object.h"

namespace norvane::kiv::client::model {
namespace {

constexpr utility::char_t kPartKey[] = _XPLATSTR("object");

}  // namespace

Object::Object() : FreeFormRecord(web::json::value::object()) {}

Object::Object(web::json::value json) : FreeFormRecord(std::move(json)) {
    isSet_ = json_.is_object();
    if (!isSet_) {
        json_ = web::json::value::object();
    }
}

bool Object::fromJson(const web::json::value& json) {
    if (json.is_object()) {
        json_ = json;
        isSet_ = true;
    }
    return isSet_;
}

void Object::toMultipart(std::shared_ptr<MultipartFormData> multipart,
                         const utility::string_t& prefix) const {
    writePart(*multipart, partName(prefix, kPartKey));
}

bool Object::fromMultipart(std::shared_ptr<MultipartFormData> multipart, const utility::string_t& prefix) {
    return readPart(*multipart, partName(prefix, kPartKey));
}

web::json::value Object::getValue(const utility::string_t& key) const {
    return json_.at(key);
}

void Object::setValue(const utility::string_t& key, const web::json::value& value) {
    if (!value.is_null()) {
        json_[key] = value;
        isSet_ = true;
    }
}

}  // namespace norvane::kiv::client::model
