#pragma once

#include "client/model/FreeFormRecord.h"

namespace norvane::kiv::client::model {

/// A JSON value of any kind. It starts as null.
class Value final : public detail::FreeFormRecord {
public:
    Value();

    /// Takes every value, null included.
    bool fromJson(const web::json::value& json) override;
    void toMultipart(std::shared_ptr<MultipartFormData> multipart,
                     const utility::string_t& prefix) const override;
    bool fromMultipart(std::shared_ptr<MultipartFormData> multipart,
                       const utility::string_t& prefix) override;
};

}  // namespace norvane::kiv::client::model
