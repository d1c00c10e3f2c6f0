#include "client/runtime/HttpContent.h"

namespace norvane::kiv::client::model {

void HttpContent::writeTo(std::ostream& stream) {
    if (!data_) {
        return;
    }
    data_->clear();
    data_->seekg(0);
    // Inserting an empty buffer would put `stream` into the failed state, and lose all that follows.
    if (data_->rdbuf()->sgetc() != std::istream::traits_type::eof()) {
        stream << data_->rdbuf();
    }
}

}  // namespace norvane::kiv::client::model
