#pragma once

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>

#include "consumer/KivConsumerDispatcher.h"
#include "consumer/PendingSyncBatch.h"
#include "consumer/SyncRequestBatcher.h"

namespace Vorn {

/// The one implementation behind both exported consumers. It serves one run, on the host's thread.
///
/// An object is translated into the pending batch, whose ready items go through the batcher to the
/// dispatcher. The life cycle is in KivConsumerCore.cpp, the translation of each kind in
/// ObjectTranslation.cpp.
class KivConsumerCore {
public:
    using Outcome = IConsumer::ConsumptionReturnTypeEnum;

    /// The options must outlive the core.
    KivConsumerCore(const UTF16String& exchangeUrl, const UTF16String& outputPath,
                    const KivConsumerOptionsData* options);

    const ITranslationEventListener* TranslationEventListener() const {
        return dispatcher_->TranslationEventListener();
    }
    ModelingServiceSettings* CustomizedServices() { return &services_; }
    IsValueSpecifiedEnum SupportedExtensions(IdSet& typeIds) const;
    IsValueSpecifiedEnum PreviousSnapshot(SnapshotStream& snapshot);

    void BeginProcess(const EventManager* eventManager, const IUniverse* universe,
                      const IParameterUtility* parameterUtility);

    /// The front of every object overload. Null, lights and animations are passed over.
    template <class Kind>
    Outcome ConsumeObject([[maybe_unused]] const Kind* object) {
        Outcome outcome = Outcome::Consumed;
        if constexpr (!std::is_same_v<Kind, ILight> && !std::is_same_v<Kind, IAnimation>) {
            if (object) {
                NotingLoss([&] {
                    outcome = Consume(*object);
                    AfterObject(*object);
                });
            }
        }
        return outcome;
    }

    void Delete(const UTF8String& objectId, const DeleteContext& context);
    /// The final dispatch. It posts a failure as an event, and leaves it to `EndProcess` to throw.
    Outcome Consume(const SnapshotStream& snapshot);
    /// A later call delivers nothing more, and ends as the first did.
    void EndProcess();

private:
    /// A host may go on after an exception. The run must not then pass for whole.
    template <class Step>
    void NotingLoss(const Step& step) {
        try {
            step();
        } catch (...) {
            hasLostWork_ = true;
            throw;
        }
    }

    const KivExchangeData& ExchangeData() const;
    const PropertyDatabase* Properties() const { return universe_ ? universe_->Properties() : nullptr; }
    void AfterObject(const IObject& object);
    void CollectPropertySchemas(const IObject& object);
    void DispatchPendingRequests(bool final);
    void DispatchSnapshot(const SnapshotStream& snapshot);
    void PostError(const Exception& exception) const;
    void FinishDispatch();

    // The kinds that are translated
    Outcome Consume(const IAssembly& assembly);
    Outcome Consume(const IPart& part);
    Outcome Consume(const IInstance& instance);
    Outcome Consume(const IGroup& group);
    Outcome Consume(const IBrep& body);
    Outcome Consume(const IPolygonMesh& mesh);
    Outcome Consume(const ICurve& curve);
    Outcome Consume(const IPoint& point);
    Outcome Consume(const IGeometricSet& set);
    Outcome Consume(const IRenderStyle& style);
    Outcome Consume(const IFile& file);
    Outcome Consume(const ISketch& sketch);

    // The kinds that are only recorded
    Outcome Consume(const IConfig& config);
    // clang-format off
    Outcome Consume(const IAnnotationCallout& o)        { return Unsupported(o, SCOTypeEnum::AnnotationCallout); }
    Outcome Consume(const IAnnotationCalloutElement& o) { return Unsupported(o, SCOTypeEnum::AnnotationCalloutElement); }
    Outcome Consume(const IAssemblyFeatureOverride& o)  { return Unsupported(o, SCOTypeEnum::AssemblyFeatureOverride); }
    Outcome Consume(const ICamera& o)                   { return Unsupported(o, SCOTypeEnum::Camera); }
    Outcome Consume(const ICoordSys& o)                 { return Unsupported(o, SCOTypeEnum::CoordSys); }
    Outcome Consume(const IExtensionGeometry& o)        { return Unsupported(o, SCOTypeEnum::ExtensionGeometry); }
    Outcome Consume(const IGenericObject& o)            { return Unsupported(o, SCOTypeEnum::GenericObject); }
    Outcome Consume(const ILayer& o)                    { return Unsupported(o, SCOTypeEnum::Layer); }
    Outcome Consume(const ILod& o)                      { return Unsupported(o, SCOTypeEnum::Lod); }
    Outcome Consume(const IMaterial& o)                 { return Unsupported(o, SCOTypeEnum::Unknown); }
    Outcome Consume(const IMaterialTexture& o)          { return Unsupported(o, SCOTypeEnum::MaterialTexture); }
    Outcome Consume(const IPointCloud& o)               { return Unsupported(o, SCOTypeEnum::PointCloud); }
    Outcome Consume(const IView& o)                     { return Unsupported(o, SCOTypeEnum::View); }
    Outcome Consume(const IWorkAxis& o)                 { return Unsupported(o, SCOTypeEnum::WorkAxis); }
    Outcome Consume(const IWorkPlane& o)                { return Unsupported(o, SCOTypeEnum::WorkPlane); }
    Outcome Consume(const IWorkPoint& o)                { return Unsupported(o, SCOTypeEnum::WorkPoint); }
    // clang-format on
    Outcome Unsupported(const IObject& object, SCOTypeEnum type);

    // The steps that the translations share
    class Relationships;
    KivCustomId AssetId(const UTF8String& objectId) const;
    AssetWriterContext WriterContext(KivCustomId id) const;
    Outcome RequestClosure(Relationships wanted, const CreateOrUpdateAssetRequest& request,
                           bool keepTypeReferences = false);
    Outcome RequestStyleClosure(const IGeometry& geometry, const AssetWriterContext& context,
                                const CreateOrUpdateAssetRequest& request);
    CreateOrUpdateAssetRequest AddAssetWithBinary(const IObject& object, const AssetWriterContext& context);
    template <class Component>
    Outcome ConsumeComponent(const Component& component);
    Outcome ConsumeSerialized(const IGeometry& geometry, Blob bytes);
    Outcome ConsumeGroupWithSchema(const IGroup& group);
    Outcome ConsumeGroupAsGenericAsset(const IGroup& group);
    bool RegisterGeometricSetChild(const IGeometry& geometry);
    void PopulateGeometricSetChildren(const IGeometricSet& set);

    const KivConsumerOptionsData* options_;
    std::unique_ptr<KivConsumerDispatcher> dispatcher_;
    EditableModelingServiceSettings services_;
    /// The dispatcher, when it takes text as well; the batcher is made in that form then.
    SyncRequestTextSink* textSink_;
    PendingSyncBatch pending_;
    SyncRequestBatcher batcher_;

    // The host's, from `BeginProcess`
    const EventManager* eventManager_ = nullptr;
    const IUniverse* universe_ = nullptr;
    const IParameterUtility* parameterUtility_ = nullptr;

    // What one object leaves for later ones
    GroupCollector groups_;
    GeometricSetCollector geometricSets_;
    std::set<UTF8String> knownSchemaIds_;
    std::map<UTF8String, const IGeometry*> heldBackGeometry_;
    std::map<UTF8String, IdSet> sketchMembers_;

    bool hasLostWork_ = false;
    // After `EndProcess`, one of these is set.
    std::optional<ConsumerWorkdata> workdata_;
    std::exception_ptr endFailure_;
};

}  // namespace Vorn
