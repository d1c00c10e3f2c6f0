#include "consumer/KivConsumerCore.h"

#include <new>

#include "consumer/KivConsumerCloudDispatcher.h"
#include "consumer/directory/KivConsumerJSONDispatcher.h"
#include "host/api/Overloaded.h"
#include "host/kiv_util/KivStringUtil.h"

namespace Vorn {

// Where the dispatcher is made, the choice between the two ways out.
std::unique_ptr<KivConsumerDispatcher> KivConsumerDispatcher::Create(const KivConsumerOptionsData* options,
                                                                     const utility::string_t& exchangeUrl,
                                                                     const utility::string_t& outputPath) {
    if (!options || (exchangeUrl.empty() && outputPath.empty())) {
        Fail("KivConsumer Initialization failure: Invalid arguments.");
    }
    if (exchangeUrl.empty()) {
        return std::make_unique<KivConsumerJSONDispatcher>(*options, outputPath);
    }
    if (!web::uri::validate(exchangeUrl)) {
        Fail("KivConsumer Initialization failure: Invalid GET exchange URL.");
    }
    return std::make_unique<KivConsumerCloudDispatcher>(*options, exchangeUrl, outputPath);
}

namespace {

EditableModelingServiceSettings ServicesFor(const KivConsumerOptionsData& options) {
    EditableModelingServiceSettings services;
    services.SetWantMixedObjectDispatchOrder(true);
    services.MixedObjectDispatchOrderSettings().SetAllLevelDispatchOrderType(
        ObjectDispatchOrderTypeEnum::ChildrenFirst);
    services.SetMakeSingleComponentUnderRoot(true);
    services.SetTriangulatePolygonMeshOption(TriangulatePolygonMeshOptionEnum::Always);
    services.SetWantChangeKey(true);
    services.SetWantIncrementalTranslation(true);
    services.SetWantFlushTransform(true);
    services.FlushTransformSettings().SetFlushLeafGeometryTransform(true);
    services.FlushTransformSettings().SetFlushGeometryContainerTransform(true);
    services.SetWantGeometrySplitByMaterial(true);
    services.SetWantOverrideStyleWithMaterialStyle(true);
    if (options.WantConvertIGeometricSetToKivGeometryContainer) {
        EditableFlattenSettings flatten;
        flatten.SetFlattenGeometryContainer(true);
        services.SetFlattenSettings(flatten);
        IncrementalUpdateGranularitySettings granularity;
        granularity.AddGranularity(IncrementalUpdateGranularityEnum::GeometricSet);
        services.SetIncrementalGranularySettings(granularity);
    }
    if (options.UnitScaleSettings) {
        services.SetUnitScaleSettings(*options.UnitScaleSettings);
    }
    services.ConversionSettings().SetWantPolylineDravelConversion(false);
    services.ConversionSettings().SetWantCompositeDravelConversion(false);
    return services;
}

}  // namespace

// `Create` refuses null options before anything else reads them.
KivConsumerCore::KivConsumerCore(const UTF16String& exchangeUrl, const UTF16String& outputPath,
                                 const KivConsumerOptionsData* options)
    : options_(options),
      dispatcher_(KivConsumerDispatcher::Create(options, KivStringUtil::ToKivString(exchangeUrl),
                                                KivStringUtil::ToKivString(outputPath))),
      services_(ServicesFor(*options)),
      textSink_(dispatcher_->TextSink()),
      batcher_(dispatcher_->SyncRequestLimits(),
               textSink_ ? SyncRequestBatcher::Form::Text : SyncRequestBatcher::Form::Records) {}

const KivExchangeData& KivConsumerCore::ExchangeData() const {
    const KivExchangeData* exchange = dispatcher_->ExchangeData().get();
    if (!exchange) {
        Fail("Exchange data must be present.");
    }
    return *exchange;
}

IsValueSpecifiedEnum KivConsumerCore::SupportedExtensions(IdSet& typeIds) const {
    using namespace MaterialSetUsageExtensionData;
    for (const char* typeId : {
             "8BC106E5-F200-4821-A784-0EEF1CBD33F7",
             KivExtensionData::KivExternalIdExtensionData::kTypeId,
             "7C1A709A-3AC0-4234-B7F7-7F4D198B0D20",
             "860CE5C3-AF25-486B-92E7-5D9FC01590AF",
             "E0D7C9F7-6B7C-4FE0-98A9-984DABCFD168",
             MaterialLayerSetUsage::MaterialLayerSetUsageTypeId(),
             MaterialProfileSetUsage::MaterialProfileSetUsageTypeId(),
         }) {
        typeIds.AddWithUniquenessCheck(typeId);
    }
    if (!options_->IsCreateMode) {
        typeIds.AddWithoutUniquenessCheck(ProcessorExtensionDataTypeIds::kExtensionData_ObjectIsModified);
    }
    if (options_->WantConvertIGeometricSetToKivGeometryContainer) {
        typeIds.AddWithUniquenessCheck(ProcessorExtensionDataTypeIds::kExtensionData_GeometricSetChild);
    }
    return IsValueSpecifiedEnum::Specified;
}

IsValueSpecifiedEnum KivConsumerCore::PreviousSnapshot(SnapshotStream& snapshot) {
    const auto bytes = dispatcher_->DownloadBinary(CustomIdGeneration::ForSnapshotStream(ExchangeData()));
    if (!bytes) {
        return IsValueSpecifiedEnum::Unspecified;
    }
    snapshot.SetBlob(std::string(bytes->begin(), bytes->end()));
    return IsValueSpecifiedEnum::Specified;
}

void KivConsumerCore::BeginProcess(const EventManager* eventManager, const IUniverse* universe,
                                   const IParameterUtility* parameterUtility) {
    eventManager_ = eventManager;
    universe_ = universe;
    parameterUtility_ = parameterUtility;
    if (!options_) {
        Fail("Attempting to begin Kiv fulfillment with null options.");
    }
    if (!dispatcher_) {
        Fail("Initialization failed");
    }
    dispatcher_->BeginFulfillment(eventManager, universe, parameterUtility);
}

void KivConsumerCore::AfterObject(const IObject& object) {
    CollectPropertySchemas(object);
    dispatcher_->RecordObjectTiming();
    DispatchPendingRequests(/*final=*/false);
}

void KivConsumerCore::CollectPropertySchemas(const IObject& object) {
    const PropertyDatabase* database = Properties();
    if (!database) {
        return;
    }
    for (const UTF8String& id : object.PropertyIds()) {
        if (const auto* schema = database->Find<PropertySchema>(id);
            schema && !knownSchemaIds_.contains(schema->Id())) {
            batcher_.MakePropertySetSchema(*schema, ExchangeData().SchemaNamespace());
            knownSchemaIds_.insert(schema->Id());
        }
    }
}

void KivConsumerCore::DispatchPendingRequests(bool final) {
    SyncRequestBatcher::Requests requests =
        batcher_.Batch(final ? pending_.TakeAll() : pending_.TakeReady(), final);
    // Requests come as text only from a batcher made for the text sink.
    std::visit(Overloaded{[&](std::vector<SyncRequestBatcher::Record>& records) {
                              for (SyncRequestBatcher::Record& request : records) {
                                  dispatcher_->DispatchSyncRequest(std::move(request));
                              }
                          },
                          [&](std::vector<SyncRequestText>& texts) {
                              for (SyncRequestText& request : texts) {
                                  textSink_->DispatchSyncRequestText(std::move(request));
                              }
                          }},
               requests);
}

void KivConsumerCore::Delete(const UTF8String& objectId, const DeleteContext& context) {
    if (context.SCOType() != SCOTypeEnum::File) {
        NotingLoss([&] { pending_.RemoveAsset(AssetId(objectId)); });
    }
}

KivConsumerCore::Outcome KivConsumerCore::Consume(const SnapshotStream& snapshot) {
    try {
        NotingLoss([&] { DispatchSnapshot(snapshot); });
    } catch (const Exception& exception) {
        PostError(exception);
    } catch (const std::exception& exception) {
        GeneralException wrapped(dynamic_cast<const std::bad_alloc*>(&exception) ? kOutOfMemory
                                                                                 : exception.what());
        wrapped.SetReporter(ComponentRoleEnum::Consumer);
        PostError(wrapped);
    }
    return Outcome::Consumed;
}

void KivConsumerCore::DispatchSnapshot(const SnapshotStream& snapshot) {
    const KivCustomId id = CustomIdGeneration::ForSnapshotStream(ExchangeData());
    const std::string& text = snapshot.Blob().Value();
    dispatcher_->DispatchBinary(BinaryObject(Blob(text.size(), text.data()), BinaryKind::Single, id));

    const UpdateContext update = options_->IsCreateMode ? UpdateContext::Create : UpdateContext::Update;
    pending_.AddSnapshotAsset(update, id);
    if (update == UpdateContext::Update) {
        // An asset that does not exist pushes out those that still wait for their comparison.
        dispatcher_->DispatchClosureRequest(pending_.RequestRelationshipClosure(
            AssetId(""), {}, update, /*flushNow=*/true, /*keepTypeReferences=*/false));
    }
    DispatchPendingRequests(/*final=*/true);
}

void KivConsumerCore::PostError(const Exception& exception) const {
    if (eventManager_) {
        eventManager_->Post(ExceptionEvent(ExceptionEvent::EventTypeEnum::Error, exception));
    }
}

void KivConsumerCore::EndProcess() {
    if (endFailure_) {
        std::rethrow_exception(endFailure_);
    }
    if (!workdata_) {
        try {
            FinishDispatch();
        } catch (...) {
            endFailure_ = std::current_exception();
            throw;
        }
        dispatcher_->FillAnalyticsWorkdata(&workdata_.emplace());
        workdata_->SetConsumerName("KivConsumer");
    }
    if (eventManager_) {
        eventManager_->Post(*workdata_);
    }
    universe_ = nullptr;
}

void KivConsumerCore::FinishDispatch() {
    const SyncRequestBatcher::Sizes& sizes = batcher_.Measured();
    dispatcher_->Statistics().RecordRequestSizes(sizes.largestItem, sizes.largestRequest, sizes.total);
    if (options_->IsCreateMode && !batcher_.HasRootAssetId()) {
        dispatcher_->MarkNothingSent();
    }
    if (hasLostWork_ || !pending_.IsDrained() || !batcher_.IsDrained()) {
        dispatcher_->MarkIncomplete();
    }
    dispatcher_->FinishDispatch();
}

}  // namespace Vorn
