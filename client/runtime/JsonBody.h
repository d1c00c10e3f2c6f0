#pragma once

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

}  // namespace norvane::kiv::client::model
