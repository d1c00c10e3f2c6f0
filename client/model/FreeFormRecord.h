#pragma once

#include "client/runtime/ModelBase.h"

namespace norvane::kiv::client::model::detail {

/// What `Object` and `Value` share: in place of properties they hold one JSON value, which travels in a
/// multipart form as one part. They count as set from the first value they take.
class FreeFormRecord : public ModelBase {
public:
    void validate() override {}
    web::json::value toJson() const override { return json_; }
    /// Appends the text of `toJson().serialize()`, without the copy.
    void appendJson(utility::string_t& text) const { ModelBase::appendJson(text, json_); }

protected:
    explicit FreeFormRecord(web::json::value json) : json_(std::move(json)) {}

    void writePart(MultipartFormData& multipart, const utility::string_t& name) const;
    /// Takes JSON of any kind. Returns `isSet()`.
    bool readPart(const MultipartFormData& multipart, const utility::string_t& name);

    web::json::value json_;
};

}  // namespace norvane::kiv::client::model::detail
