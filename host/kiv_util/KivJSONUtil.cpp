#include "host/kiv_util/KivJSONUtil.h"

#include <cmath>
#include <ranges>
#include <regex>

#include "host/kiv_util/KivProtoUtil.h"
#include "host/kiv_util/KivStringUtil.h"

namespace Vorn::KivJSONUtil {
namespace {

using web::json::value;
namespace Schemas = KivUtil::Schemas;

value Json(const UTF8String& text) {
    return value::string(KivStringUtil::ToKivString(text));
}

value Json(double number) {
    if (std::isfinite(number)) {
        return value::number(number);
    }
    return Json(UTF8String(std::isnan(number) ? "NaN" : number > 0 ? "Infinity" : "-Infinity"));
}

value Json(std::int64_t number) {
    return value::number(number);
}

value Json(bool flag) {
    return value::boolean(flag);
}

template <std::ranges::sized_range List>
value Json(const List& list) {
    std::vector<value> elements;
    elements.reserve(std::ranges::size(list));
    for (const auto& element : list) {
        elements.push_back(Json(element));
    }
    return value::array(std::move(elements));
}

/// Null for a schema, which describes properties and is sent by itself.
value PropertyJson(const Property& property, const PropertyDatabase& database,
                   const KivExchangeData& exchange) {
    value json;
    if (const auto* single = dynamic_cast<const PropertySingle*>(&property)) {
        json[_XPLATSTR("value")] = std::visit([](const auto& held) { return Json(held); }, single->Value());
        if (const KivPropertySchemaId schema(*single, database, exchange.SchemaNamespace());
            !schema.Name().empty()) {
            json[_XPLATSTR("schema")] = value::string(schema.Name());
        }
    } else if (const auto* set = dynamic_cast<const PropertySet*>(&property)) {
        json[_XPLATSTR("members")] = set->Values() ? Json(*set->Values()) : value::array();
    } else {
        return json;
    }
    json[_XPLATSTR("id")] = Json(property.Id());
    json[_XPLATSTR("name")] = Json(property.Name());
    return json;
}

/// A flat list in which a set names its members by id, so that sets may nest to any depth or contain each
/// other.
value PropertiesJson(const IObject& object, const JSONWriterOptions& options) {
    std::vector<value> list;
    const PropertyDatabase* database = options.universe ? options.universe->Properties() : nullptr;
    if (database && options.convertProperties == ConvertPropertiesOption::All) {
        for (const Property* property : database->Expand(object.PropertyIds())) {
            if (value json = PropertyJson(*property, *database, *options.exchange); !json.is_null()) {
                list.push_back(std::move(json));
            }
        }
    }
    return value::array(std::move(list));
}

/// Adds the type and the components that an asset has by its kind.
class AssetWriter : public ObjectVisitor {
public:
    static AssetWithBinary Write(const IObject& object, const JSONWriterOptions& options) {
        AssetWriter writer(options);
        object.Accept(writer);
        if (!writer.type_) {
            throw GeneralException("The object is of a kind that has no asset.");
        }
        value& common = writer.components_[Schemas::Component::Object];
        common[_XPLATSTR("name")] = Json(object.Name());
        common[_XPLATSTR("objectId")] = Json(object.Id());
        common[_XPLATSTR("properties")] = PropertiesJson(object, options);
        return {{std::move(writer.components_), options.schema ? options.schema : writer.type_},
                std::move(writer.blob_)};
    }

    using ObjectVisitor::Visit;
    void Visit(const IAssembly& /*assembly*/) override { type_ = Schemas::Asset::Assembly; }
    void Visit(const IPart& /*part*/) override { type_ = Schemas::Asset::Part; }
    void Visit(const IGroup& /*group*/) override { type_ = Schemas::Asset::Group; }
    void Visit(const IBrep& /*body*/) override { WriteGeometry(Schemas::Asset::Brep); }
    void Visit(const IPolygonMesh& /*mesh*/) override { WriteGeometry(Schemas::Asset::Mesh); }

    void Visit(const ICurve& curve) override {
        WriteGeometry(Schemas::Asset::Curve);
        blob_ = KivProtoUtil::SerializeVornCurve(curve);
    }

    void Visit(const IPoint& point) override {
        type_ = Schemas::Asset::Point;
        components_[Schemas::Component::Location][_XPLATSTR("position")] = Json(point.Location());
    }

    void Visit(const IInstance& instance) override {
        type_ = Schemas::Asset::Instance;
        components_[Schemas::Component::Transform][_XPLATSTR("matrix")] = Json(instance.Placement());
    }

    void Visit(const IRenderStyle& style) override {
        type_ = Schemas::Asset::RenderStyle;
        value& appearance = components_[Schemas::Component::Appearance];
        appearance[_XPLATSTR("colour")] = Json(style.Values().colour);
        appearance[_XPLATSTR("opacity")] = Json(style.Values().opacity);
    }

    /// Each child is written as an asset of its own would be. A curve also says where it lies in the set's
    /// blob.
    void Visit(const IGeometricSet& set) override {
        WriteGeometry(Schemas::Asset::GeometryContainer);
        std::vector<value> children;
        std::vector<std::uint8_t> bytes;
        for (const auto& [geometry, reference] : options_.geometricSets->Children(set)) {
            JSONWriterOptions childOptions = options_;
            childOptions.binaryReference = reference;
            auto [asset, blob] = Write(*geometry, childOptions);

            value& child = children.emplace_back();
            child[_XPLATSTR("type")] = value::string(std::move(asset.type));
            child[_XPLATSTR("components")] = std::move(asset.json);
            child[_XPLATSTR("styleIds")] = Json(geometry->StyleIds());
            if (blob.Size() != 0) {
                child[_XPLATSTR("offset")] = value::number(std::uint64_t{bytes.size()});
                child[_XPLATSTR("size")] = value::number(std::uint64_t{blob.Size()});
                bytes.insert(bytes.end(), blob.Buffer(), blob.Buffer() + blob.Size());
            }
        }
        components_[Schemas::Component::Children][_XPLATSTR("list")] = value::array(std::move(children));
        blob_ = Blob(std::move(bytes));
    }

private:
    explicit AssetWriter(const JSONWriterOptions& options) : options_(options) {}

    void WriteGeometry(Schemas::Name type) {
        type_ = type;
        components_[Schemas::Core::BinaryReferenceComponent] =
            options_.binaryReference ? CreateBinaryReferenceChangeSet(*options_.binaryReference)
                                     : value::object();
    }

    const JSONWriterOptions& options_;
    Schemas::Name type_ = nullptr;
    value components_;
    Blob blob_;
};

}  // namespace

Asset CreateAsset(const IObject& object, const JSONWriterOptions& options) {
    return CreateAssetWithBinary(object, options).asset;
}

AssetWithBinary CreateAssetWithBinary(const IObject& object, const JSONWriterOptions& options) {
    return AssetWriter::Write(object, options);
}

std::shared_ptr<model::ComponentsChangeSet> JSONToChangeSet(value components) {
    std::map<utility::string_t, std::shared_ptr<model::Object>> insert;
    // A change set writes an empty "insert" as null.
    if (!components.is_null()) {
        for (auto& [name, component] : components.as_object()) {
            if (!component.is_object()) {
                throw GeneralException("A component must be a JSON object.");
            }
            insert.emplace(std::move(name), std::make_shared<model::Object>(std::move(component)));
        }
    }
    auto changeSet = std::make_shared<model::ComponentsChangeSet>();
    changeSet->setInsert(std::move(insert));
    return changeSet;
}

value CreateBinaryReferenceChangeSet(const KivBinaryReference& reference) {
    value json;
    json[_XPLATSTR("id")] = value::string(reference.pack.CustomId().Id());
    json[_XPLATSTR("revisionId")] = value::string(reference.pack.Revision());
    json[_XPLATSTR("start")] = value::number(reference.firstByte);
    json[_XPLATSTR("end")] = value::number(reference.lastByte);
    return json;
}

bool IsValidTovrelSchemaIdentifier(const KivPropertySchemaId& id) {
    // Bounded, because the matcher recurses for each character.
    static const std::regex kForm(R"([^\s]{1,255}:[\w.]{1,255}-\d{1,9}\.\d{1,9}\.\d{1,9})");
    return std::regex_match(KivStringUtil::ToString(id.Name()), kForm);
}

}  // namespace Vorn::KivJSONUtil
