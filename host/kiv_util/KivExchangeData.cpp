#include "host/kiv_util/KivExchangeData.h"

#include <cpprest/base_uri.h>

#include "host/kiv_util/Redaction.h"

namespace Vorn {
namespace {

// Returns the first attribute of that name and skips null entries. An attribute that is present
// with an empty value gives an empty string, not nullopt.
std::optional<utility::string_t> Attribute(const model::SpaceResponse& record,
                                           const utility::string_t& name) {
    if (const auto attributes = record.getAttributes()) {
        for (const auto& attribute : attributes->getData()) {
            if (attribute && attribute->getName() == name) {
                return attribute->getValue();
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<KivExchangeData> KivExchangeData::PopulateFrom(const model::SpaceResponse& record,
                                                               const utility::string_t& endpoint) {
    const auto collection = record.getCollection();
    if (record.getId().empty() || !collection || collection->getId().empty()) {
        return nullptr;
    }
    // For fields where a missing attribute and an empty one mean the same; connectorName_ goes
    // round this to keep the two apart.
    const auto text = [&](const utility::string_t& name) {
        return Attribute(record, name).value_or(utility::string_t());
    };

    auto data = std::make_shared<KivExchangeData>();
    data->endpoint_ = endpoint;
    data->collectionId_ = collection->getId();
    data->containerId_ = record.getId();
    data->schemaNamespace_ = text(_XPLATSTR("schemaNamespace"));
    data->connectorName_ = Attribute(record, _XPLATSTR("connectorName"));
    // The match is exact, so "True", "1" or a missing attribute all give false.
    data->isTest_ = text(_XPLATSTR("isTest")) == _XPLATSTR("true");
    data->fileName_ = text(_XPLATSTR("fileName"));
    data->fileUrn_ = text(_XPLATSTR("fileUrn"));
    return data;
}

std::shared_ptr<KivExchangeData> KivExchangeData::CreateDummy() {
    auto data = std::make_shared<KivExchangeData>();
    data->collectionId_ = data->containerId_ = data->schemaNamespace_ = _XPLATSTR("local");
    return data;
}

utility::string_t KivExchangeData::GetExchangeByIdUrl() const {
    // The ids are percent-encoded so that each stays one path segment: "a/b" becomes "a%2Fb".
    return Redacted(endpoint_) + _XPLATSTR("/v1/collections/") + web::uri::encode_data_string(collectionId_) +
           _XPLATSTR("/exchanges/") + web::uri::encode_data_string(containerId_);
}

}  // namespace Vorn
