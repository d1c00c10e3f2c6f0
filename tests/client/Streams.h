#pragma once

#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "client/runtime/HttpContent.h"

namespace kivtest {

/// What is left to read of `stream`.
inline std::string Rest(const std::shared_ptr<std::istream>& stream) {
    return {std::istreambuf_iterator<char>(*stream), {}};
}

/// What a body or a part writes.
inline std::string Written(auto& body) {
    std::ostringstream bytes;
    body.writeTo(bytes);
    return bytes.str();
}

/// A "form-data" part that holds `bytes`.
inline auto Part(const std::string& name, const std::string& bytes, const std::string& fileName = "",
                 const std::string& contentType = "") {
    auto part = std::make_shared<norvane::kiv::client::model::HttpContent>();
    part->setContentDisposition("form-data");
    part->setName(name);
    part->setFileName(fileName);
    part->setContentType(contentType);
    part->setData(std::make_shared<std::stringstream>(bytes));
    return part;
}

}  // namespace kivtest
