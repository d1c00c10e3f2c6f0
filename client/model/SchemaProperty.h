#pragma once

#include "client/model/AnyOfEntry.h"
#include "client/model/Object.h"
#include "client/model/OneOfEntry.h"
#include "client/model/Record.h"
#include "client/model/Value.h"

namespace norvane::kiv::client::model {

// clang-format off
/// A property or a constant of a schema. These nest, and must form a tree. The conversions recurse once per
/// level; a tree read from text is no deeper than the JSON parser allows.
KIV_RECORD(SchemaProperty,
    (id,                 Id,                 String)
    (typeid,             Typeid,             String)
    (length,             Length,             int32_t)
    (optional,           Optional,           bool)
    (context,            Context,            String)
    (annotation,         Annotation,         ObjectMap)
    (properties,         Properties,         List<Shared<SchemaProperty>>)
    (constants,          Constants,          List<Shared<SchemaProperty>>)
    (value,              Value,              Shared<Value>)
    (typedValue,         TypedValue,         Shared<Object>)
    (dependsOn,          DependsOn,          List<String>)
    (anyOf,              AnyOf,              List<Shared<AnyOfEntry>>)
    (oneOf,              OneOf,              List<Shared<OneOfEntry>>)
    (revisionless,       Revisionless,       bool)
    (readonly,           Readonly,           bool)
    (deprecated,         Deprecated,         bool)
    (override,           Override,           bool)
    (nullable,           Nullable,           bool)
    (allowNullableItems, AllowNullableItems, bool)
    (contentSchema,      ContentSchema,      String)
    (contextkeyType,     ContextkeyType,     String))
// clang-format on

}  // namespace norvane::kiv::client::model
