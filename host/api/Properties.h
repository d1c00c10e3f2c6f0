#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "host/api/Ids.h"

namespace Vorn {

/// An entry of the property database. Objects and property sets name it by its id.
class VORN_API Property {
public:
    virtual ~Property() = default;

    const UTF8String& Id() const { return id_; }
    const UTF8String& Name() const { return name_; }

protected:
    Property(UTF8String id, UTF8String name) : id_(std::move(id)), name_(std::move(name)) {}

private:
    UTF8String id_;
    UTF8String name_;
};

using PropertyValue = std::variant<bool, std::int64_t, double, UTF8String>;

class VORN_API PropertySingle : public Property {
public:
    PropertySingle(UTF8String id, UTF8String name, PropertyValue value, UTF8String schemaId = {})
        : Property(std::move(id), std::move(name)),
          value_(std::move(value)),
          schemaId_(std::move(schemaId)) {}

    const PropertyValue& Value() const { return value_; }
    /// The id of the `PropertySchema` that describes the property; empty when none does.
    const UTF8String& SchemaId() const { return schemaId_; }

private:
    PropertyValue value_;
    UTF8String schemaId_;
};

/// A property whose values are other properties. Sets may contain each other.
class VORN_API PropertySet : public Property {
public:
    PropertySet(UTF8String id, UTF8String name, std::optional<ValueIdSet> values)
        : Property(std::move(id), std::move(name)), values_(std::move(values)) {}

    /// Null for a set without values.
    const ValueIdSet* Values() const { return values_ ? &*values_ : nullptr; }

private:
    std::optional<ValueIdSet> values_;
};

struct ValueJSON {
    UTF8String text;
};

class VORN_API PropertySchema : public Property {
public:
    PropertySchema(UTF8String id, UTF8String name, UTF8String version, std::optional<ValueJSON> definition)
        : Property(std::move(id), std::move(name)),
          version_(std::move(version)),
          definition_(std::move(definition)) {}

    /// Such as "1.0.0".
    const UTF8String& Version() const { return version_; }
    /// The definition; null for a schema that is defined elsewhere.
    const ValueJSON* Value() const { return definition_ ? &*definition_ : nullptr; }

private:
    UTF8String version_;
    std::optional<ValueJSON> definition_;
};

class VORN_API PropertyDatabase {
public:
    /// Adds the property, or replaces the one of its id.
    template <class Kind>
    void Add(Kind property) {
        const UTF8String id = property.Id();
        properties_[id] = std::make_shared<const Kind>(std::move(property));
    }

    /// Null when there is no property of that id and kind.
    template <class Kind = Property>
    const Kind* Find(const UTF8String& id) const {
        const auto found = properties_.find(id);
        return found == properties_.end() ? nullptr : dynamic_cast<const Kind*>(found->second.get());
    }

    /// The properties of `ids`, then those of the sets among them, and so on: each of them once.
    std::vector<const Property*> Expand(const IdSet& ids) const;

private:
    std::map<UTF8String, std::shared_ptr<const Property>> properties_;
};

}  // namespace Vorn
