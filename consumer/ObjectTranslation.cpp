// What `KivConsumerCore` makes of each kind of object: its asset, its binary and the relationships it should
// have.

#include <utility>

#include "consumer/KivConsumerCore.h"
#include "consumer/StyleCollector.h"
#include "host/kiv_util/KivProtoUtil.h"

namespace Vorn {
namespace {

using Outcome = KivConsumerCore::Outcome;
using KivUtil::Schemas::Relationship::Containment;
using KivUtil::Schemas::Relationship::Reference;

/// Whether a property with a valid schema id comes before the first property set; if not, the same is asked
/// of that set's values, and whatever follows the set does not count. A set that has been entered before is
/// passed over.
bool HasValidPropertySchemas(const IdSet& propertyIds, const PropertyDatabase& database,
                             const KivExchangeData& exchange) {
    std::set<const PropertySet*> entered;
    for (const IdSet* ids = &propertyIds; ids;) {
        for (const UTF8String& id : *std::exchange(ids, nullptr)) {
            const auto* single = database.Find<PropertySingle>(id);
            if (single &&
                KivJSONUtil::IsValidTovrelSchemaIdentifier({*single, database, exchange.SchemaNamespace()})) {
                return true;
            }
            if (const auto* set = database.Find<PropertySet>(id);
                set && set->Values() && entered.insert(set).second) {
                ids = set->Values();
                break;
            }
        }
    }
    return false;
}

}  // namespace

/// Gathers the relationships that one asset should have. Of two with the same target, the first stays.
class KivConsumerCore::Relationships {
public:
    using Kind = std::optional<RelationshipComponentKind>;

    Relationships(const KivConsumerCore& core, KivCustomId from) : core_(core), from_(std::move(from)) {}

    void Add(KivUtil::Schemas::Name type, KivCustomId to, Kind kind = {}) {
        keys_.insert({type, from_, std::move(to), kind});
    }

    /// Leaves out an object that is known to have no asset.
    void AddIfAsset(KivUtil::Schemas::Name type, const UTF8String& objectId, Kind kind = {}) {
        if (KivCustomId to = core_.AssetId(objectId); !core_.dispatcher_->SketchAssetIds().contains(to)) {
            Add(type, std::move(to), kind);
        }
    }

    void AddMembers(KivUtil::Schemas::Name type, const IdSet& memberIds) {
        for (const UTF8String& id : memberIds) {
            AddIfAsset(type, id);
        }
    }

    void AddStyles(const IObject& object) {
        for (const ObjectStyle& style : CollectObjectStyles(object)) {
            Add(Reference, core_.AssetId(style.id),
                style.kind == StyleKind::Direct ? Kind() : RelationshipComponentKind::SubAsset);
        }
    }

    const KivCustomId& From() const { return from_; }
    RelationshipKeySet TakeKeys() { return std::move(keys_); }

private:
    const KivConsumerCore& core_;
    KivCustomId from_;
    RelationshipKeySet keys_;
};

KivCustomId KivConsumerCore::AssetId(const UTF8String& objectId) const {
    return CustomIdGeneration::ForGenericAsset(ExchangeData(), objectId);
}

AssetWriterContext KivConsumerCore::WriterContext(KivCustomId id) const {
    AssetWriterContext context{std::move(id), {&ExchangeData(), &groups_, &geometricSets_}};
    context.options.SetUniverse(universe_);
    context.options.SetParameterUtility(parameterUtility_);
    context.options.SetEventManager(eventManager_);
    return context;
}

Outcome KivConsumerCore::RequestClosure(Relationships wanted, const CreateOrUpdateAssetRequest& request,
                                        bool keepTypeReferences) {
    dispatcher_->DispatchClosureRequest(
        pending_.RequestRelationshipClosure(wanted.From(), wanted.TakeKeys(), UpdateContextOf(request),
                                            /*flushNow=*/false, keepTypeReferences));
    return Outcome::Consumed;
}

Outcome KivConsumerCore::Unsupported(const IObject& object, SCOTypeEnum type) {
    dispatcher_->RecordUnsupportedObject(AssetId(object.Id()), object.Id(), type);
    return Outcome::Consumed;
}

// Structure

Outcome KivConsumerCore::Consume(const IFile& file) {
    if (file.IsRootFile()) {
        if (file.ChildCount() != 1) {
            Fail("SingleUnderRoot not satisfied");
        }
        batcher_.SetRootAssetId(AssetId(file.ChildId(0).Id()));
    }
    return Outcome::Consumed;
}

template <class Component>
Outcome KivConsumerCore::ConsumeComponent(const Component& component) {
    const AssetWriterContext context = WriterContext(AssetId(component.Id()));
    if (component.IsTopLevel()) {
        pending_.SetTopLevelAssetId(context.id.Id());
    }
    const CreateOrUpdateAssetRequest request = pending_.AddAsset(component, context);

    Relationships wanted(*this, context.id);
    IdSet sketchMembers;
    for (std::size_t i = 0; i < component.ChildCount(); ++i) {
        const auto child = component.ChildId(i);
        wanted.AddIfAsset(Containment, child.Id(), RelationshipComponentKind::ModelStructure);
        if (const auto sketch = sketchMembers_.find(child.Id()); sketch != sketchMembers_.end()) {
            sketchMembers.Append(sketch->second);
        }
    }
    wanted.AddMembers(Containment, component.MemberIds());
    wanted.AddStyles(component);
    for (const UTF8String& id : sketchMembers) {
        wanted.Add(Containment, AssetId(id));
    }
    return RequestClosure(std::move(wanted), request);
}

Outcome KivConsumerCore::Consume(const IAssembly& assembly) {
    return ConsumeComponent(assembly);
}

Outcome KivConsumerCore::Consume(const IPart& part) {
    return ConsumeComponent(part);
}

Outcome KivConsumerCore::Consume(const IInstance& instance) {
    const AssetWriterContext context = WriterContext(AssetId(instance.Id()));
    const CreateOrUpdateAssetRequest request = pending_.AddAsset(instance, context);

    Relationships wanted(*this, context.id);
    wanted.AddIfAsset(Reference, instance.ChildId().Id(), RelationshipComponentKind::ModelStructure);
    wanted.AddStyles(instance);
    const std::optional<KivCustomId> typeId = groups_.FindDesignAssetForTypeProperties(instance);
    if (typeId) {
        wanted.Add(Reference, *typeId, RelationshipComponentKind::Type);
    }
    // An update need not bring the group of an instance that has only moved.
    const bool keepTypeReferences = !typeId && UpdateContextOf(request) == UpdateContext::Update;
    return RequestClosure(std::move(wanted), request, keepTypeReferences);
}

/// A sketch is no asset: its members go to the assembly or part that has it as a child.
Outcome KivConsumerCore::Consume(const ISketch& sketch) {
    IdSet members = sketch.CurveIds();
    members.Append(sketch.PointIds());
    sketchMembers_.try_emplace(sketch.Id(), std::move(members));
    dispatcher_->AddSketchAssetId(AssetId(sketch.Id()));
    return Outcome::Consumed;
}

Outcome KivConsumerCore::Consume(const IConfig& config) {
    if (dynamic_cast<const IPartConfig*>(&config)) {
        return Unsupported(config, SCOTypeEnum::PartConfig);
    }
    return Unsupported(config, dynamic_cast<const IAssemblyConfig*>(&config) ? SCOTypeEnum::AssemblyConfig
                                                                             : SCOTypeEnum::Unknown);
}

// Groups

Outcome KivConsumerCore::Consume(const IGroup& group) {
    const PropertyDatabase* database = Properties();
    const bool hasSchema =
        database && HasValidPropertySchemas(group.PropertyIds(), *database, ExchangeData());
    return hasSchema ? ConsumeGroupWithSchema(group) : ConsumeGroupAsGenericAsset(group);
}

Outcome KivConsumerCore::ConsumeGroupAsGenericAsset(const IGroup& group) {
    const AssetWriterContext context = WriterContext(AssetId(group.Id()));
    const CreateOrUpdateAssetRequest request = pending_.AddAsset(group, context);
    Relationships wanted(*this, context.id);
    wanted.AddMembers(Reference, group.MemberIds());
    return RequestClosure(std::move(wanted), request);
}

/// The properties go into a second asset, which instances refer to as their type.
Outcome KivConsumerCore::ConsumeGroupWithSchema(const IGroup& group) {
    AssetWriterContext generic = WriterContext(AssetId(group.Id()));
    generic.options.SetConvertProperties(ConvertPropertiesOption::None);
    const CreateOrUpdateAssetRequest request = pending_.AddAsset(group, generic);

    AssetWriterContext design =
        WriterContext(CustomIdGeneration::ForDesignAssetFromIGroup(ExchangeData(), group.Id()));
    design.options.SetSchema(KivUtil::Schemas::Asset::Design);
    pending_.AddAsset(group, design);
    groups_.AddIGroupWithProperties(group, design.id);

    Relationships wanted(*this, generic.id);
    wanted.AddMembers(Reference, group.MemberIds());
    wanted.Add(Containment, design.id);
    return RequestClosure(std::move(wanted), request);
}

// Geometry and its looks

Outcome KivConsumerCore::Consume(const IRenderStyle& style) {
    pending_.AddAsset(style, WriterContext(AssetId(style.Id())));
    return Outcome::Consumed;
}

Outcome KivConsumerCore::Consume(const IBrep& body) {
    return RegisterGeometricSetChild(body)
               ? Outcome::HeldBack
               : ConsumeSerialized(body, KivProtoUtil::SerializeVornBrepBody(ExchangeData(), body));
}

Outcome KivConsumerCore::Consume(const IPolygonMesh& mesh) {
    return RegisterGeometricSetChild(mesh)
               ? Outcome::HeldBack
               : ConsumeSerialized(mesh, KivProtoUtil::SerializeVornPolygonMesh(ExchangeData(), mesh));
}

Outcome KivConsumerCore::ConsumeSerialized(const IGeometry& geometry, Blob bytes) {
    AssetWriterContext context = WriterContext(AssetId(geometry.Id()));
    context.options.SetBinaryReference(dispatcher_->RecordBinary(std::move(bytes)));
    return RequestStyleClosure(geometry, context, pending_.AddAsset(geometry, context));
}

Outcome KivConsumerCore::Consume(const ICurve& curve) {
    if (RegisterGeometricSetChild(curve)) {
        return Outcome::HeldBack;
    }
    const AssetWriterContext context = WriterContext(AssetId(curve.Id()));
    return RequestStyleClosure(curve, context, AddAssetWithBinary(curve, context));
}

Outcome KivConsumerCore::Consume(const IPoint& point) {
    if (RegisterGeometricSetChild(point)) {
        return Outcome::HeldBack;
    }
    const AssetWriterContext context = WriterContext(AssetId(point.Id()));
    return RequestStyleClosure(point, context, pending_.AddAsset(point, context));
}

Outcome KivConsumerCore::RequestStyleClosure(const IGeometry& geometry, const AssetWriterContext& context,
                                             const CreateOrUpdateAssetRequest& request) {
    Relationships wanted(*this, context.id);
    wanted.AddStyles(geometry);
    return RequestClosure(std::move(wanted), request);
}

CreateOrUpdateAssetRequest KivConsumerCore::AddAssetWithBinary(const IObject& object,
                                                               const AssetWriterContext& context) {
    auto [blob, request] = pending_.AddAssetWithBinary(object, context);
    if (blob.Size() != 0) {
        PendingSyncBatch::AddBinaryReference(request, dispatcher_->RecordBinary(std::move(blob)));
    }
    return request;
}

// Geometric sets

/// True when the geometry is held back for its set.
bool KivConsumerCore::RegisterGeometricSetChild(const IGeometry& geometry) {
    ExtensionDataContent content;
    if (!options_->WantConvertIGeometricSetToKivGeometryContainer ||
        geometry.ExtensionData(ProcessorExtensionDataTypeIds::kExtensionData_GeometricSetChild, content) ==
            IsValueSpecifiedEnum::Unspecified) {
        return false;
    }
    heldBackGeometry_.try_emplace(geometry.Id(), &geometry);
    return true;
}

void KivConsumerCore::PopulateGeometricSetChildren(const IGeometricSet& set) {
    for (std::size_t i = 0; i < set.ChildCount(); ++i) {
        const auto held = heldBackGeometry_.find(set.ChildId(i).Id());
        if (held == heldBackGeometry_.end()) {
            continue;
        }
        std::optional<KivBinaryReference> reference;
        if (const auto* body = dynamic_cast<const IBrep*>(held->second)) {
            reference = dispatcher_->RecordBinary(KivProtoUtil::SerializeVornBrepBody(ExchangeData(), *body));
        } else if (const auto* mesh = dynamic_cast<const IPolygonMesh*>(held->second)) {
            reference =
                dispatcher_->RecordBinary(KivProtoUtil::SerializeVornPolygonMesh(ExchangeData(), *mesh));
        }
        geometricSets_.AddGeometricSetChild(set, *held->second, std::move(reference));
    }
}

Outcome KivConsumerCore::Consume(const IGeometricSet& set) {
    if (!options_->WantConvertIGeometricSetToKivGeometryContainer) {
        return Unsupported(set, SCOTypeEnum::GeometricSet);
    }
    PopulateGeometricSetChildren(set);
    const AssetWriterContext context = WriterContext(AssetId(set.Id()));
    RequestClosure({*this, context.id}, AddAssetWithBinary(set, context));
    geometricSets_.RemoveGeometricSetData(set);
    return Outcome::Consumed;
}

}  // namespace Vorn
