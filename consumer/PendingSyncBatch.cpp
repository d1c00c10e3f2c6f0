/*
 * Turns host objects into asset create, update and remove requests, and wanted relationships into
 * comparisons whose differences become relationship requests. Asset requests go straight into
 * assets_, while relationship keys go to processor_ through a reader, at once or after a time in
 * waiting_. TakeReady empties assets_ and takes the results the processor has by then; TakeAll
 * waits for the processor first. A returned request shares its record with the batch, so
 * AddBinaryReference can still extend it after it was added. A group in waiting_ leaves only
 * through another RequestRelationshipClosure call, as neither take method hands it out.
 */
#include "consumer/PendingSyncBatch.h"

#include <array>
#include <utility>

#include "host/kiv_util/KivStringUtil.h"
#include "workflow/Fail.h"

namespace Vorn {
namespace {

namespace Schemas = KivUtil::Schemas;
using Attributes = std::vector<std::shared_ptr<model::AttributeRequest>>;

constexpr std::size_t kStartAssetsPerReader = 20;
/// The one connector whose exchanges take version-persistent ids.
constexpr auto kVersionedConnector = _XPLATSTR("Norvane Brismo Connector for Pellic");
constexpr auto kApplicationCategory = _XPLATSTR("application");

// Asks only whether the host has the marker; what the marker holds is not read. An answer other
// than Specified makes it a create.
UpdateContext UpdateContextOf(const IObject& object) {
    ExtensionDataContent content;
    const auto isModified =
        object.ExtensionData(ProcessorExtensionDataTypeIds::kExtensionData_ObjectIsModified, content);
    return isModified == IsValueSpecifiedEnum::Specified ? UpdateContext::Update : UpdateContext::Create;
}

std::shared_ptr<model::AttributeRequest> MakeAttribute(const utility::char_t* name, const UTF8String& value,
                                                       const utility::char_t* category) {
    auto attribute = std::make_shared<model::AttributeRequest>();
    attribute->setName(name);
    attribute->setValue(KivStringUtil::ToKivString(value));
    attribute->setType(Schemas::Core::String);
    attribute->setCategory(category);
    return attribute;
}

// The external id goes only with a create, on an answer other than Unspecified. The
// version-persistent id goes with creates and updates alike, but for one connector only and when
// the host specifies it. Either, both or neither may come out, so the result can be empty.
Attributes AttributesOf(const IObject& object, UpdateContext update, const KivExchangeData& exchange) {
    using KivExtensionData::KivExternalIdExtensionData;

    Attributes attributes;
    if (ExtensionDataContent content; update == UpdateContext::Create &&
                                      object.ExtensionData(KivExternalIdExtensionData::kTypeId, content) !=
                                          IsValueSpecifiedEnum::Unspecified) {
        attributes.push_back(
            MakeAttribute(_XPLATSTR("ExternalId"), KivExternalIdExtensionData(content).ExternalId(),
                          exchange.IsTestExchange() ? _XPLATSTR("system") : kApplicationCategory));
        attributes.back()->setOperation(_XPLATSTR("INSERT"));
    }
    if (UTF8String id; exchange.ConnectorName() == kVersionedConnector &&
                       object.VersionPersistentId(id) == IsValueSpecifiedEnum::Specified) {
        attributes.push_back(MakeAttribute(_XPLATSTR("versionPersistentId"), id, kApplicationCategory));
    }
    return attributes;
}

// A create carries the caller's id as its custom id and needs a type; an update names the asset by
// id and drops `type`.
CreateOrUpdateAssetRequest MakeAssetRequest(UpdateContext update, const KivCustomId& id,
                                            utility::string_t type) {
    switch (update) {
        case UpdateContext::Create: {
            auto request = std::make_shared<model::SyncCreateAssetRequest>();
            request->setType(std::move(type));
            request->setCustomId(id.Id());
            return request;
        }
        case UpdateContext::Update: {
            auto request = std::make_shared<model::SyncUpdateAssetRequest>();
            request->setId(id.Id());
            return request;
        }
    }
    Fail("Unsupported update context");
}

std::shared_ptr<model::RemoveRelationshipImplicitRequest> MakeImplicitRemoval(Schemas::Name type,
                                                                              bool removeAssets) {
    auto removal = std::make_shared<model::RemoveRelationshipImplicitRequest>();
    removal->setType(type);
    removal->setRemoveAssets(removeAssets);
    return removal;
}

std::shared_ptr<model::TypedRelation> MakeEnd(const KivCustomId& id) {
    auto asset = std::make_shared<model::Entity>();
    asset->setId(id.Id());
    auto end = std::make_shared<model::TypedRelation>();
    end->setAsset(std::move(asset));
    return end;
}

std::shared_ptr<model::ComponentsChangeSet> MakeMarker(Schemas::Name component, Schemas::Name property) {
    web::json::value json;
    // The number, not `true`: exchanges hold it so.
    json[component][property][Schemas::Core::Bool][Schemas::PropertyKey::Value] = web::json::value::number(1);
    return KivJSONUtil::JSONToChangeSet(std::move(json));
}

std::shared_ptr<model::SyncCreateRelationshipRequest> MakeCreation(const RelationshipKey& key) {
    // In the order of `RelationshipComponentKind`. No one changes a request's components, so all can share
    // them.
    static const std::array kMarkers{
        MakeMarker(Schemas::Component::SubAsset, Schemas::PropertyKey::SubAsset),
        MakeMarker(Schemas::Component::Type, Schemas::PropertyKey::Type),
        MakeMarker(Schemas::Component::ModelStructure, Schemas::PropertyKey::ModelStructure),
    };

    auto request = std::make_shared<model::SyncCreateRelationshipRequest>();
    request->setType(key.type);
    request->setFrom(MakeEnd(key.from));
    request->setTo(MakeEnd(key.to));
    // A key without a component kind gives a request without components. The kind is the index, so
    // kind 0 takes the SubAsset marker, and `at` throws for a kind past the three.
    if (key.componentKind) {
        request->setComponents(kMarkers.at(static_cast<std::size_t>(*key.componentKind)));
    }
    return request;
}

}  // namespace

CreateOrUpdateAssetRequest PendingSyncBatch::AddAsset(const IObject& object,
                                                      const AssetWriterContext& context) {
    return Add(object, context, KivJSONUtil::CreateAsset(object, context.options));
}

PendingSyncBatch::AssetWithBinary PendingSyncBatch::AddAssetWithBinary(const IObject& object,
                                                                       const AssetWriterContext& context) {
    auto [asset, blob] = KivJSONUtil::CreateAssetWithBinary(object, context.options);
    return {std::move(blob), Add(object, context, std::move(asset))};
}

// Reads the create-or-update choice once, so that the kind of record and its attributes agree,
// fills the record, and appends it last. An exception on the way thus leaves no half-filled
// request in the batch.
CreateOrUpdateAssetRequest PendingSyncBatch::Add(const IObject& object, const AssetWriterContext& context,
                                                 KivJSONUtil::Asset asset) {
    const UpdateContext update = UpdateContextOf(object);
    CreateOrUpdateAssetRequest request = MakeAssetRequest(update, context.id, std::move(asset.type));
    std::visit(
        [&](const auto& record) {
            // With no attributes the field stays unset instead of being given an empty list.
            if (Attributes attributes = AttributesOf(object, update, *context.options.exchange);
                !attributes.empty()) {
                record->setAttributes(std::move(attributes));
            }
            record->setComponents(KivJSONUtil::JSONToChangeSet(std::move(asset.json)));
        },
        request);
    Append(request);
    return request;
}

// Copies the shared pointer, not the record; the wider variant takes the alternative of the same
// type.
void PendingSyncBatch::Append(const CreateOrUpdateAssetRequest& request) {
    std::visit([&](const auto& record) { assets_.emplace_back(record); }, request);
}

// Reads the insert part of the record's components back as JSON, puts the reference under its key,
// replacing one that is there, and sets a change set built from the result. Call it before the
// item reaches the batcher, which measures the item, or writes out its text, on adding it.
void PendingSyncBatch::AddBinaryReference(const CreateOrUpdateAssetRequest& request,
                                          const KivBinaryReference& reference) {
    std::visit(
        [&](const auto& record) {
            const auto changeSet = record->getComponents();
            web::json::value inserted =
                changeSet ? model::ModelBase::toJson(changeSet->getInsert()) : web::json::value();
            inserted[Schemas::Core::BinaryReferenceComponent] =
                KivJSONUtil::CreateBinaryReferenceChangeSet(reference);
            record->setComponents(KivJSONUtil::JSONToChangeSet(std::move(inserted)));
        },
        request);
}

void PendingSyncBatch::AddSnapshotAsset(UpdateContext update, const KivCustomId& id) {
    Append(MakeAssetRequest(update, id, Schemas::Asset::Binary));
}

void PendingSyncBatch::RemoveAsset(const KivCustomId& id) {
    auto request = std::make_shared<model::SyncRemoveAssetRequest>();
    request->setId(id.Id());
    request->setRemoveRelationships(
        {MakeImplicitRemoval(Schemas::Relationship::Containment, /*removeAssets=*/true),
         MakeImplicitRemoval(Schemas::Relationship::Reference, /*removeAssets=*/false)});
    assets_.emplace_back(std::move(request));
}

std::shared_ptr<KivRelationshipClosureReader> PendingSyncBatch::RequestRelationshipClosure(
    const KivCustomId& id, RelationshipKeySet keys, UpdateContext update, bool flushNow,
    bool keepTypeReferences) {
    // Answered on the spot with no known ids, so the caller gets nothing to answer. This test
    // comes first, so a created top-level asset takes this path as well.
    if (update == UpdateContext::Create) {
        processor_->MakeReader({id}, std::move(keys), {})->ReplaceKnownIds({});
        return nullptr;
    }
    // Goes past the waiting group, which stays as it is even with `flushNow`.
    if (id.Id() == topLevelAssetId_) {
        return processor_->MakeReader({id}, std::move(keys), {});
    }

    std::shared_ptr<KivRelationshipClosureReader> reader;
    // With 20 assets waiting, the twenty-first gets the reader for those 20 and then starts the
    // next group as its first. With `flushNow` a smaller group goes out, even an empty one.
    if (flushNow || waiting_.startIds.size() >= kStartAssetsPerReader) {
        auto group = std::exchange(waiting_, {});
        reader = processor_->MakeReader(std::move(group.startIds), std::move(group.keys),
                                        std::move(group.keepTypeReferenceIds));
    }
    waiting_.startIds.push_back(id);
    waiting_.keys.merge(keys);
    if (keepTypeReferences) {
        waiting_.keepTypeReferenceIds.insert(id);
    }
    return reader;
}

// Does not wait, so comparisons still running are left for a later call. Creations come before
// removals in the batch.
SyncItemBatch PendingSyncBatch::TakeReady() {
    SyncItemBatch batch;
    const ClosureResults results = processor_->TakeResults();
    for (const RelationshipKey& key : results.toCreate) {
        batch.relationships.emplace_back(MakeCreation(key));
    }
    for (const KivCustomId& id : results.toRemove) {
        auto removal = std::make_shared<model::SyncRemoveRelationshipRequest>();
        removal->setId(id.Id());
        batch.relationships.emplace_back(std::move(removal));
    }
    // Leaves assets_ empty for the next objects, and comes last, so that the assets stay if
    // building the relationships throws.
    batch.assets = std::exchange(assets_, {});
    return batch;
}

SyncItemBatch PendingSyncBatch::TakeAll() {
    processor_->WaitUntilDone();
    return TakeReady();
}

}  // namespace Vorn
