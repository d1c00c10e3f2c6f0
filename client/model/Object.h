#pragma once

#include "client/model/FreeFormRecord.h"

namespace norvane::kiv::client::model {

/// A JSON object whose shape the service does not fix, such as a component. It starts as `{}`.
class Object final : public detail::FreeFormRecord {
public:
    Object();
    /// As `fromJson` on a new record, but able to take `json` over without a copy.
    explicit Object(web::json::value json);

    /// Takes an object and ignores any other value. Returns `isSet()`.
    bool fromJson(const web::json::value& json) override;
    void toMultipart(std::shared_ptr<MultipartFormData> multipart,
                     const utility::string_t& prefix) const override;
    bool fromMultipart(std::shared_ptr<MultipartFormData> multipart,
                       const utility::string_t& prefix) override;

    /// Throws `web::json::json_exception` if there is no such member.
    web::json::value getValue(const utility::string_t& key) const;
    /// Adds or replaces a member. A null `value` changes nothing.
    void setValue(const utility::string_t& key, const web::json::value& value);
};

}  // namespace norvane::kiv::client::model
