#pragma once

#include "client/model/Object.h"
#include "client/model/Record.h"
#include "client/model/SchemaProperty.h"

namespace norvane::kiv::client::model {

// clang-format off
/// The schema of a property set. Of a schema text that it reads, only these keys reach the service.
KIV_RECORD(PropertySetSchema,
    (typeid,              Typeid,              String)
    (inherits,            Inherits,            List<String>)
    (annotation,          Annotation,          ObjectMap)
    (properties,          Properties,          List<Shared<SchemaProperty>>)
    (constants,           Constants,           List<Shared<SchemaProperty>>)
    (schemaSpecification, SchemaSpecification, String)
    (sealed,              Sealed,              bool)
    (schemaType,          SchemaType,          String)
    (schemaVisibility,    SchemaVisibility,    String)
    (platformSchema,      PlatformSchema,      bool))
// clang-format on

}  // namespace norvane::kiv::client::model
