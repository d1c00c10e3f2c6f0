/*
 * Composes the service's name for a property schema, either from the schema or by looking it up
 * through a property.
 */
#include "host/kiv_util/KivPropertySchemaId.h"

#include "host/kiv_util/KivStringUtil.h"

namespace Vorn {

// Joins the parts unchecked: "ns", "Wall" and "1.0.0" give "ns:Wall-1.0.0".
KivPropertySchemaId::KivPropertySchemaId(const PropertySchema& schema,
                                         const utility::string_t& schemaNamespace)
    : name_(schemaNamespace + _XPLATSTR(':') + KivStringUtil::ToKivString(schema.Name()) + _XPLATSTR('-') +
            KivStringUtil::ToKivString(schema.Version())) {}

// When the lookup finds nothing, name_ stays empty, which callers test.
KivPropertySchemaId::KivPropertySchemaId(const PropertySingle& property, const PropertyDatabase& database,
                                         const utility::string_t& schemaNamespace) {
    if (const auto* schema = database.Find<PropertySchema>(property.SchemaId())) {
        *this = KivPropertySchemaId(*schema, schemaNamespace);
    }
}

}  // namespace Vorn
