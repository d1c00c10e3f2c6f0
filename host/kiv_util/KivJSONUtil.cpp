/*
 * Writes scene objects as JSON assets and prepares components for a change set. CreateAsset and
 * CreateAssetWithBinary both end in AssetWriter::Write, where the object picks its Visit overload,
 * which sets the type and the components of that kind; Write then adds the component that all
 * kinds share. The Json overloads turn plain values and lists into JSON, and Members gathers the
 * keys of an object. A geometric set calls Write again for its children and joins their bytes into
 * one blob.
 */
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
    // NaN is tested first because it compares false with everything and would otherwise come out
    // as "-Infinity". The text is wrapped in UTF8String because a bare character pointer would
    // convert to bool and pick that overload.
    return Json(UTF8String(std::isnan(number) ? "NaN" : number > 0 ? "Infinity" : "-Infinity"));
}

value Json(std::int64_t number) {
    return value::number(number);
}

value Json(bool flag) {
    return value::boolean(flag);
}

/// The members of an object, which is built in one go: setting members one at a time makes a null value for
/// each and frees it again, and an asset has a dozen of them.
class Members {
public:
    // Does not look for a key that is already there, so the caller must add each key once. Returns
    // the object itself so that calls can be chained.
    Members& Add(const utility::char_t* key, value json) {
        members_.emplace_back(key, std::move(json));
        return *this;
    }

    // Moves the members out, so call it once, as the last step.
    value Object() { return value::object(std::move(members_)); }

private:
    std::vector<std::pair<utility::string_t, value>> members_;
};

// Calls Json for each element, so a list of lists becomes an array of arrays, and an empty list
// becomes an empty array rather than null.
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
    Members json;
    if (const auto* single = dynamic_cast<const PropertySingle*>(&property)) {
        // The visitor is generic, so the type that the property holds at run time selects the Json
        // overload; a new alternative in the variant needs an overload that fits it.
        json.Add(_XPLATSTR("value"),
                 std::visit([](const auto& held) { return Json(held); }, single->Value()));
        // The name is empty when the database does not find the property's schema, and the key is
        // then left out instead of being sent empty.
        if (const KivPropertySchemaId schema(*single, database, exchange.SchemaNamespace());
            !schema.Name().empty()) {
            json.Add(_XPLATSTR("schema"), value::string(schema.Name()));
        }
    } else if (const auto* set = dynamic_cast<const PropertySet*>(&property)) {
        // A set without values still gets an empty array, so "members" is what tells a set from a
        // single property, which has "value".
        json.Add(_XPLATSTR("members"), set->Values() ? Json(*set->Values()) : value::array());
    } else {
        return value::null();
    }
    return json.Add(_XPLATSTR("id"), Json(property.Id()))
        .Add(_XPLATSTR("name"), Json(property.Name()))
        .Object();
}

/// A flat list in which a set names its members by id, so that sets may nest to any depth or contain each
/// other.
value PropertiesJson(const IObject& object, const JSONWriterOptions& options) {
    // Stays empty when there is no universe, when the universe has no property database, or when
    // conversion is switched off; the caller then still writes "properties", as an empty array.
    std::vector<value> list;
    const PropertyDatabase* database = options.universe ? options.universe->Properties() : nullptr;
    if (database && options.convertProperties == ConvertPropertiesOption::All) {
        for (const Property* property : database->Expand(object.PropertyIds())) {
            // PropertyJson gives null for a property that is neither single nor a set, and such an
            // entry is dropped here.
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
        // Tested before options.schema is looked at, so a schema from the caller does not turn a
        // kind without an asset into one.
        if (!writer.type_) {
            throw GeneralException("The object is of a kind that has no asset.");
        }
        // Added after the visit, under a name that no Visit may use, since Members would keep both
        // entries.
        writer.components_.Add(Schemas::Component::Object,
                               Members()
                                   .Add(_XPLATSTR("name"), Json(object.Name()))
                                   .Add(_XPLATSTR("objectId"), Json(object.Id()))
                                   .Add(_XPLATSTR("properties"), PropertiesJson(object, options))
                                   .Object());
        return {{writer.components_.Object(), options.schema ? options.schema : writer.type_},
                std::move(writer.blob_)};
    }

    using ObjectVisitor::Visit;
    // These three kinds have no component of their own; the type is enough, and Write adds the
    // shared one.
    void Visit(const IAssembly& /*assembly*/) override { type_ = Schemas::Asset::Assembly; }
    void Visit(const IPart& /*part*/) override { type_ = Schemas::Asset::Part; }
    void Visit(const IGroup& /*group*/) override { type_ = Schemas::Asset::Group; }
    // The bytes of bodies and meshes are not made here. The asset carries just the reference to
    // them, and blob_ stays empty.
    void Visit(const IBrep& /*body*/) override { WriteGeometry(Schemas::Asset::Brep); }
    void Visit(const IPolygonMesh& /*mesh*/) override { WriteGeometry(Schemas::Asset::Mesh); }

    void Visit(const ICurve& curve) override {
        WriteGeometry(Schemas::Asset::Curve);
        // A curve's bytes go back to the caller along with the asset. The blob is empty for a
        // curve without control points.
        blob_ = KivProtoUtil::SerializeVornCurve(curve);
    }

    void Visit(const IPoint& point) override {
        type_ = Schemas::Asset::Point;
        components_.Add(Schemas::Component::Location,
                        Members().Add(_XPLATSTR("position"), Json(point.Location())).Object());
    }

    void Visit(const IInstance& instance) override {
        type_ = Schemas::Asset::Instance;
        components_.Add(Schemas::Component::Transform,
                        Members().Add(_XPLATSTR("matrix"), Json(instance.Placement())).Object());
    }

    void Visit(const IRenderStyle& style) override {
        type_ = Schemas::Asset::RenderStyle;
        components_.Add(Schemas::Component::Appearance,
                        Members()
                            .Add(_XPLATSTR("colour"), Json(style.Values().colour))
                            .Add(_XPLATSTR("opacity"), Json(style.Values().opacity))
                            .Object());
    }

    /// Each child is written as an asset of its own would be. A curve also says where it lies in the set's
    /// blob.
    void Visit(const IGeometricSet& set) override {
        // The reference written here is the set's own; the children get theirs from the collector
        // below.
        WriteGeometry(Schemas::Asset::GeometryContainer);
        std::vector<value> children;
        std::vector<std::uint8_t> bytes;
        for (const auto& [geometry, reference] : options_.geometricSets->Children(set)) {
            // A copy, because options_ is shared by all children and belongs to the caller, while
            // the reference differs from child to child.
            JSONWriterOptions childOptions = options_;
            childOptions.binaryReference = reference;
            auto [asset, blob] = Write(*geometry, childOptions);

            Members child;
            child.Add(_XPLATSTR("type"), value::string(std::move(asset.type)))
                .Add(_XPLATSTR("components"), std::move(asset.json))
                .Add(_XPLATSTR("styleIds"), Json(geometry->StyleIds()));
            // The offset is the number of bytes gathered so far, so it must be read before this
            // child's bytes are appended. Curves of 64 and 88 bytes get offsets 0 and 64, and the
            // set's blob has 152 bytes. A child without bytes gets neither key and moves nothing.
            if (blob.Size() != 0) {
                child.Add(_XPLATSTR("offset"), value::number(std::uint64_t{bytes.size()}))
                    .Add(_XPLATSTR("size"), value::number(std::uint64_t{blob.Size()}));
                bytes.insert(bytes.end(), blob.Buffer(), blob.Buffer() + blob.Size());
            }
            children.push_back(child.Object());
        }
        components_.Add(Schemas::Component::Children,
                        Members().Add(_XPLATSTR("list"), value::array(std::move(children))).Object());
        blob_ = Blob(std::move(bytes));
    }

private:
    explicit AssetWriter(const JSONWriterOptions& options) : options_(options) {}

    // Shared by the kinds that have geometry. Without a reference the component is written as an
    // empty object, not left out, so that an update clears what was there before.
    void WriteGeometry(Schemas::Name type) {
        type_ = type;
        components_.Add(Schemas::Core::BinaryReferenceComponent,
                        options_.binaryReference ? CreateBinaryReferenceChangeSet(*options_.binaryReference)
                                                 : value::object());
    }

    // Borrowed, which holds because a writer lives no longer than the call of Write that was given
    // the options.
    const JSONWriterOptions& options_;
    // Null until a Visit overload here accepts the object, which is how Write knows that the kind
    // has an asset.
    Schemas::Name type_ = nullptr;
    /// By name, each added once.
    Members components_;
    Blob blob_;
};

}  // namespace

Asset CreateAsset(const IObject& object, const JSONWriterOptions& options) {
    return CreateAssetWithBinary(object, options).asset;
}

AssetWithBinary CreateAssetWithBinary(const IObject& object, const JSONWriterOptions& options) {
    return AssetWriter::Write(object, options);
}

// Takes the JSON by value so that names and components can be moved out of it. Null gives an empty
// insert; any other value that is not an object makes as_object throw.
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

// Despite the name this returns plain JSON, not a ComponentsChangeSet; WriteGeometry uses it as
// the content of one component.
value CreateBinaryReferenceChangeSet(const KivBinaryReference& reference) {
    return Members()
        .Add(_XPLATSTR("id"), value::string(reference.pack.CustomId().Id()))
        .Add(_XPLATSTR("revisionId"), value::string(reference.pack.Revision()))
        .Add(_XPLATSTR("start"), value::number(reference.firstByte))
        .Add(_XPLATSTR("end"), value::number(reference.lastByte))
        .Object();
}

// The whole name must match: "ns:wall.type-1.0.12" passes, while "ns:wall-1.0" fails for want of a
// third number, and so does an empty name. The part before the last colon may itself contain
// colons. The limits apply to UTF-8 bytes, so the longest name accepted has 541 of them.
bool IsValidTovrelSchemaIdentifier(const KivPropertySchemaId& id) {
    // Bounded, because the matcher recurses for each character.
    static const std::regex kForm(R"([^\s]{1,255}:[\w.]{1,255}-\d{1,9}\.\d{1,9}\.\d{1,9})");
    return std::regex_match(KivStringUtil::ToString(id.Name()), kForm);
}

}  // namespace Vorn::KivJSONUtil
