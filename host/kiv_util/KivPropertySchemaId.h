#pragma once

#include <cpprest/details/basic_types.h>

#include "host/api/Properties.h"

namespace Vorn {

/// The name under which the service knows a property schema: `<namespace>:<name>-<version>`.
class VORN_KIV_UTIL_API KivPropertySchemaId {
public:
    KivPropertySchemaId(const PropertySchema& schema, const utility::string_t& schemaNamespace);
    /// That of the property's schema; empty when it has none.
    KivPropertySchemaId(const PropertySingle& property, const PropertyDatabase& database,
                        const utility::string_t& schemaNamespace);

    const utility::string_t& Name() const { return name_; }

private:
    utility::string_t name_;
};

}  // namespace Vorn
