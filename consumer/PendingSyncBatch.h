#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <variant>
#include <vector>

#include "client/model/FulfillmentSyncRequest.h"
#include "host/kiv_util/KivJSONUtil.h"
#include "workflow/RelationshipClosure.h"

namespace Vorn {

using AssetSyncItem = std::variant<std::shared_ptr<model::SyncRemoveAssetRequest>,
                                   std::shared_ptr<model::SyncCreateAssetRequest>,
                                   std::shared_ptr<model::SyncUpdateAssetRequest>>;
using RelationshipSyncItem = std::variant<std::shared_ptr<model::SyncRemoveRelationshipRequest>,
                                          std::shared_ptr<model::SyncCreateRelationshipRequest>>;

struct SyncItemBatch {
    std::vector<AssetSyncItem> assets;
    std::vector<RelationshipSyncItem> relationships;
};

enum class UpdateContext : std::uint32_t { Create = 0, Update = 1 };

/// The very request that waits in the batch: a change made through it shows there.
using CreateOrUpdateAssetRequest = std::variant<std::shared_ptr<model::SyncCreateAssetRequest>,
                                                std::shared_ptr<model::SyncUpdateAssetRequest>>;

inline UpdateContext UpdateContextOf(const CreateOrUpdateAssetRequest& request) {
    return static_cast<UpdateContext>(request.index());
}

/// What an asset is written with.
struct AssetWriterContext {
    KivCustomId id;
    JSONWriterOptions options;
};

/// The sync items that the translation has made and the batcher has not yet taken.
///
/// Relationships never enter directly. Those that an asset should have are compared with those that it has,
/// and the differences become items when the comparison has ended.
class PendingSyncBatch {
public:
    struct AssetWithBinary {
        Blob blob;
        CreateOrUpdateAssetRequest request;
    };

    // An update if the host marks the object as modified, else a create. When they throw, nothing has been
    // added.
    CreateOrUpdateAssetRequest AddAsset(const IObject& object, const AssetWriterContext& context);
    AssetWithBinary AddAssetWithBinary(const IObject& object, const AssetWriterContext& context);

    static void AddBinaryReference(const CreateOrUpdateAssetRequest& request,
                                   const KivBinaryReference& reference);
    void AddSnapshotAsset(UpdateContext update, const KivCustomId& id);
    /// Whatever the asset contains goes with it.
    void RemoveAsset(const KivCustomId& id);

    void SetTopLevelAssetId(utility::string_t id) { topLevelAssetId_ = std::move(id); }

    /// Has `keys` become the asset's relationships. A reader that is returned must be answered by the
    /// dispatcher.
    ///
    /// A created asset needs no reader. The top-level asset, which may have very many relationships, gets one
    /// of its own. Other assets wait, and are handed out together when the next one finds their group full or
    /// comes with `flushNow`; that one then waits in its turn.
    std::shared_ptr<KivRelationshipClosureReader> RequestRelationshipClosure(const KivCustomId& id,
                                                                             RelationshipKeySet keys,
                                                                             UpdateContext update,
                                                                             bool flushNow,
                                                                             bool keepTypeReferences);

    SyncItemBatch TakeReady();
    /// First waits for every reader that was handed out, unless one of them is lost.
    SyncItemBatch TakeAll();

    /// Whether everything has been taken, and no comparison was lost.
    bool IsDrained() const { return assets_.empty() && processor_->IsSettled(); }

private:
    CreateOrUpdateAssetRequest Add(const IObject& object, const AssetWriterContext& context,
                                   KivJSONUtil::Asset asset);
    void Append(const CreateOrUpdateAssetRequest& request);

    std::vector<AssetSyncItem> assets_;
    utility::string_t topLevelAssetId_;
    std::shared_ptr<KivRelationshipClosureProcessor> processor_ = MakeRelationshipClosureProcessor();

    struct {
        std::vector<KivCustomId> startIds;
        RelationshipKeySet keys;
        std::set<KivCustomId> keepTypeReferenceIds;
    } waiting_;
};

}  // namespace Vorn
