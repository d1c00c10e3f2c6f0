#include "client/model/FreeFormRecord.h"

#include "client/runtime/MediaTypes.h"

namespace norvane::kiv::client::model::detail {

void FreeFormRecord::writePart(MultipartFormData& multipart, const utility::string_t& name) const {
    multipart.add(toHttpContent(name, json_, media::kJson));
}

bool FreeFormRecord::readPart(const MultipartFormData& multipart, const utility::string_t& name) {
    isSet_ |= fromHttpContent(multipart.getContent(name), json_);
    return isSet_;
}

}  // namespace norvane::kiv::client::model::detail
