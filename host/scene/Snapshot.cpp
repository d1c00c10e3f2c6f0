#include "host/scene/Snapshot.h"

#include <bit>
#include <iomanip>
#include <locale>
#include <ranges>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "host/api/Exceptions.h"
#include "host/api/Overloaded.h"

namespace Vorn::Scene {
namespace {

constexpr std::string_view kHeading = "vorn-snapshot 1\n";

/// 64-bit FNV-1a over values. A list goes in with its length, so that no two sequences of values run
/// together.
class Hash {
public:
    template <class... Values>
    Hash& Add(const Values&... values) {
        (AddOne(values), ...);
        return *this;
    }

    std::uint64_t Value() const { return value_; }

private:
    template <class Number>
    requires std::is_arithmetic_v<Number> || std::is_enum_v<Number>
    void AddOne(Number number) {
        for (const unsigned char byte : std::bit_cast<std::array<unsigned char, sizeof number>>(number)) {
            value_ = (value_ ^ byte) * 0x100000001B3;
        }
    }

    template <std::ranges::sized_range List>
    void AddOne(const List& list) {
        AddOne(std::uint64_t{std::ranges::size(list)});
        for (const auto& element : list) {
            AddOne(element);
        }
    }

    void AddOne(const UTF8String& text) { AddOne(text.Value()); }
    void AddOne(const std::optional<UTF8String>& text) { Add(text.has_value(), text.value_or("")); }

    std::uint64_t value_ = 0xCBF29CE484222325;
};

/// What `ReferencesOf` does not tell.
void AddContent(Hash& hash, const Content& content) {
    const auto addComponent = [&](const Component& c) { hash.Add(c.childIds, c.isTopLevel); };
    std::visit(
        Overloaded{
            [&](const RenderStyle& c) { hash.Add(c.values.colour, c.values.opacity); },
            [&](const Point& c) { hash.Add(c.location); },
            [&](const Curve& c) { hash.Add(c.shape.degree, c.shape.controlPoints, c.elementStyleIds); },
            [&](const Brep& c) {
                hash.Add(c.shape.vertices, c.shape.edges, c.shape.faces, c.elementStyleIds);
            },
            [&](const PolygonMesh& c) { hash.Add(c.shape.vertices, c.shape.triangles, c.patchStyleIds); },
            [&](const Part& c) { addComponent(c); },
            [&](const Instance& c) { hash.Add(c.placement, c.typeGroupId); },
            [&](const Assembly& c) { addComponent(c); },
            [&](const File& c) { hash.Add(c.isRoot); },
            [](const auto&) {},
        },
        content);
}

void AddProperty(Hash& hash, const Property& property, const PropertyDatabase& database) {
    hash.Add(property.Id(), property.Name());
    if (const auto* single = dynamic_cast<const PropertySingle*>(&property)) {
        std::visit([&](const auto& value) { hash.Add(single->Value().index(), value); }, single->Value());
        if (const auto* schema = database.Find<PropertySchema>(single->SchemaId())) {
            hash.Add(schema->Name(), schema->Version());
        }
    } else if (const auto* set = dynamic_cast<const PropertySet*>(&property); set && set->Values()) {
        hash.Add(*set->Values());
    } else if (const auto* schema = dynamic_cast<const PropertySchema*>(&property)) {
        hash.Add(schema->Version(), schema->Value() ? schema->Value()->text : "");
    }
}

Snapshot::Entry OwnEntry(const Object& object, const PropertyDatabase& database) {
    using enum SCOTypeEnum;
    const SCOTypeEnum type = TypeOf(object);
    IdSet references = ReferencesOf(object);

    Hash hash;
    hash.Add(type, object.name, object.styleIds, object.externalId, object.versionPersistentId, references);
    AddContent(hash, object.content);
    for (const Property* property : database.Expand(object.propertyIds)) {
        AddProperty(hash, *property, database);
    }
    const auto* instance = std::get_if<Scene::Instance>(&object.content);
    return {.type = type,
            .fingerprint = hash.Value(),
            .typeGroup = instance ? Hash().Add(instance->typeGroupId).Value() : 0,
            .contents = type == Assembly || type == Part || type == Sketch ? std::move(references) : IdSet()};
}

std::string Checksum(std::string_view text) {
    return std::to_string(Hash().Add(text).Value()) + '\n';
}

}  // namespace

Snapshot::Snapshot(const Design& design) {
    for (const Object& object : design.objects) {
        if (!entries_.emplace(object.id, OwnEntry(object, design.properties)).second) {
            throw GeneralException("Two objects of the design have the id " + object.id.Value());
        }
    }

    // A set is translated with its children, and a parent with its sketches: it changes when they do.
    for (const Object& object : design.objects) {
        const bool isSet = std::holds_alternative<GeometricSet>(object.content);
        std::uint64_t& fingerprint = entries_.at(object.id).fingerprint;
        for (const UTF8String& id : ReferencesOf(object)) {
            const auto child = entries_.find(id);
            if (child != entries_.end() && (isSet || child->second.type == SCOTypeEnum::Sketch)) {
                fingerprint = Hash().Add(fingerprint, child->second.fingerprint).Value();
                child->second.isInGeometricSet |= isSet;
            }
        }
    }
}

UTF8String Snapshot::Text() const {
    std::ostringstream lines;
    lines.imbue(std::locale::classic());
    lines << kHeading;
    for (const auto& [id, entry] : entries_) {
        lines << std::quoted(id.Value()) << ' ' << static_cast<int>(entry.type) << ' ' << entry.fingerprint
              << ' ' << entry.typeGroup << ' ' << entry.isInGeometricSet << ' ' << entry.contents.Size();
        for (const UTF8String& content : entry.contents) {
            lines << ' ' << std::quoted(content.Value());
        }
        lines << '\n';
    }
    lines << Checksum(lines.view());
    return std::move(lines).str();
}

std::optional<Snapshot> Snapshot::Parse(const UTF8String& text) {
    const std::string_view whole = text.Value();
    if (!whole.starts_with(kHeading)) {
        return std::nullopt;
    }
    const std::string_view body = whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1);
    if (!body.starts_with(kHeading) || whole.substr(body.size()) != Checksum(body)) {
        return std::nullopt;
    }

    Snapshot snapshot;
    std::istringstream lines{std::string(body.substr(kHeading.size()))};
    lines.imbue(std::locale::classic());
    for (std::string id; lines >> std::quoted(id);) {
        Entry& entry = snapshot.entries_[id];
        int type = 0;
        std::size_t contents = 0;
        lines >> type >> entry.fingerprint >> entry.typeGroup >> entry.isInGeometricSet >> contents;
        entry.type = static_cast<SCOTypeEnum>(type);
        while (entry.contents.Size() < contents && lines >> std::quoted(id)) {
            entry.contents.AddWithoutUniquenessCheck(id);
        }
        if (!lines) {
            return std::nullopt;
        }
    }
    return snapshot;
}

const Snapshot::Entry* Snapshot::Find(const UTF8String& id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace Vorn::Scene
