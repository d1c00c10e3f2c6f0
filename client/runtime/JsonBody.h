#pragma once

#include <memory>
#include <string>
#include <utility>

#include <cpprest/json.h>

#include "client/runtime/IHttpBody.h"

namespace norvane::kiv::client::model {

/// A body of one JSON value, written as compact UTF-8 text.
class JsonBody : public IHttpBody {
public:
    explicit JsonBody(web::json::value json) : json_(std::move(json)) {}

    void writeTo(std::ostream& stream) override { json_.serialize(stream); }

private:
    web::json::value json_;
};

/// A body of JSON that was written already, as UTF-8 text. It is shared, so that a request that is sent again
/// sends the same bytes.
class JsonTextBody : public IHttpBody {
public:
    explicit JsonTextBody(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
    void writeTo(std::ostream& stream) override {
        stream.write(text_->data(), static_cast<std::streamsize>(text_->size()));
    }

private:
    std::shared_ptr<const std::string> text_;
};

}  // namespace norvane::kiv::client::model
