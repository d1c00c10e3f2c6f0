#pragma once

#include <memory>
#include <optional>

#include <cpprest/details/basic_types.h>

#include "client/model/SpaceResponse.h"
#include "host/api/Export.h"

namespace Vorn {

/// The service client's records, under the short name by which the host and its plug-ins use them.
namespace model = norvane::kiv::client::model;

/// The exchange that a run writes into. It never changes once it is made.
class VORN_KIV_UTIL_API KivExchangeData {
public:
    /// Null when the record does not name both the exchange and its collection.
    static std::shared_ptr<KivExchangeData> PopulateFrom(const model::SpaceResponse& record,
                                                         const utility::string_t& endpoint);
    /// Stands in for an exchange where there is no service. It is the same every time.
    static std::shared_ptr<KivExchangeData> CreateDummy();

    const utility::string_t& CollectionId() const { return collectionId_; }
    const utility::string_t& ExchangeContainerId() const { return containerId_; }
    const utility::string_t& SchemaNamespace() const { return schemaNamespace_; }
    const std::optional<utility::string_t>& ConnectorName() const { return connectorName_; }
    bool IsTestExchange() const { return isTest_; }
    const utility::string_t& FileName() const { return fileName_; }
    const utility::string_t& FileUrn() const { return fileUrn_; }
    /// Without the endpoint's user information, so it is fit to be shown.
    utility::string_t GetExchangeByIdUrl() const;

private:
    utility::string_t endpoint_;
    utility::string_t collectionId_;
    utility::string_t containerId_;
    utility::string_t schemaNamespace_;
    std::optional<utility::string_t> connectorName_;
    bool isTest_ = false;
    utility::string_t fileName_;
    utility::string_t fileUrn_;
};

}  // namespace Vorn
