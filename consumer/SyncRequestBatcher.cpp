#include "consumer/SyncRequestBatcher.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host/kiv_util/KivStringUtil.h"
#include "workflow/Fail.h"

namespace Vorn {
namespace {

using Request = model::FulfillmentSyncRequest;

constexpr auto kTooLarge = "Kiv request exceeds maximum allowed size.";
/// What an item adds beside its own text: a comma.
constexpr std::uint64_t kItemOverhead = 1;
/// What the root id adds beside its own text: its key and punctuation, with some to spare.
constexpr std::uint64_t kRootOverhead = 17;

template <class Lists>
std::shared_ptr<Lists> EmptyChanges() {
    auto lists = std::make_shared<Lists>();
    lists->setInsert({});
    lists->setModify({});
    lists->setRemove({});
    return lists;
}

std::shared_ptr<Request> NewRequest() {
    auto request = std::make_shared<Request>();
    request->setAssets(EmptyChanges<model::SyncAssetRequest>());
    request->setRelationships(EmptyChanges<model::SyncRelationshipRequest>());
    request->setSchemas(std::make_shared<model::SyncSchemaRequest>());
    request->getSchemas()->setInsert({});
    return request;
}

// Where an item goes, in the record of a request and in its text.
// clang-format off
auto& ListFor(const model::SyncCreateAssetRequest& /*item*/, Request& in)        { return in.getAssets()->getInsert(); }
auto& ListFor(const model::SyncUpdateAssetRequest& /*item*/, Request& in)        { return in.getAssets()->getModify(); }
auto& ListFor(const model::SyncRemoveAssetRequest& /*item*/, Request& in)        { return in.getAssets()->getRemove(); }
auto& ListFor(const model::SyncCreateRelationshipRequest& /*item*/, Request& in) { return in.getRelationships()->getInsert(); }
auto& ListFor(const model::SyncRemoveRelationshipRequest& /*item*/, Request& in) { return in.getRelationships()->getRemove(); }
auto& ListFor(const model::PropertySetSchema& /*item*/, Request& in)             { return in.getSchemas()->getInsert(); }

SyncRequestText::List ListOf(const model::SyncCreateAssetRequest& /*item*/)        { return SyncRequestText::AssetsToInsert; }
SyncRequestText::List ListOf(const model::SyncUpdateAssetRequest& /*item*/)        { return SyncRequestText::AssetsToModify; }
SyncRequestText::List ListOf(const model::SyncRemoveAssetRequest& /*item*/)        { return SyncRequestText::AssetsToRemove; }
SyncRequestText::List ListOf(const model::SyncCreateRelationshipRequest& /*item*/) { return SyncRequestText::RelationshipsToInsert; }
SyncRequestText::List ListOf(const model::SyncRemoveRelationshipRequest& /*item*/) { return SyncRequestText::RelationshipsToRemove; }
SyncRequestText::List ListOf(const model::PropertySetSchema& /*item*/)             { return SyncRequestText::SchemasToInsert; }
// clang-format on

/// The text itself where the service's strings are UTF-8; else its UTF-8, in `room`.
std::string_view InUtf8(const std::string& text, std::string& /*room*/) {
    return text;
}

template <class WideString>
std::string_view InUtf8(const WideString& text, std::string& room) {
    return room = KivStringUtil::ToString(text);
}

}  // namespace

void RootAssetIdHolder::SetId(KivCustomId id) {
    if (!IsEmpty()) {
        Fail("Cannot set id");
    }
    id_ = std::move(id);
}

const KivCustomId& RootAssetIdHolder::Commit() {
    if (IsEmpty() || std::exchange(isCommitted_, true)) {
        Fail("Cannot commit id");
    }
    return *id_;
}

template <class Record>
std::string_view SyncRequestBatcher::Measure(const Record& record) {
    scratch_.clear();
    record.appendJson(scratch_);
    return InUtf8(scratch_, utf8Scratch_);
}

SyncRequestBatcher::SyncRequestBatcher(SyncRequestLimits limits, Form form)
    : form_(form), room_(limits), current_(form == Form::Records ? NewRequest() : nullptr) {
    const std::uint64_t emptyBytes = Measure(*NewRequest()).size();
    if (emptyBytes > room_.maximumBytes) {
        Fail(kTooLarge);
    }
    room_.maximumBytes -= emptyBytes;
}

template <class Item>
bool SyncRequestBatcher::Add(const std::shared_ptr<Item>& item) {
    const std::string_view text = Measure(*item);
    const std::uint64_t size = text.size();
    if (size > room_.maximumBytes) {
        return false;
    }
    CloseRequestIfFull(size, 1);
    if (form_ == Form::Text) {
        currentText_.Add(ListOf(*item), text);
    } else {
        ListFor(*item, *current_).push_back(item);
    }
    sizes_.largestItem = std::max(sizes_.largestItem, size);
    runningBytes_ += size + kItemOverhead;
    ++runningItems_;
    return true;
}

SyncRequestBatcher::Requests SyncRequestBatcher::Batch(const SyncItemBatch& items, bool final) {
    bool allFit = true;
    const auto add = [&](const auto& item) { allFit &= Add(item); };
    for (const AssetSyncItem& item : items.assets) {
        std::visit(add, item);
    }
    for (const RelationshipSyncItem& item : items.relationships) {
        std::visit(add, item);
    }
    for (const auto& schema : std::exchange(schemas_, {})) {
        add(schema);
    }
    if (final) {
        CloseRequest();
    }
    if (!allFit) {
        Fail(kTooLarge);
    }
    return std::exchange(closed_, {});
}

void SyncRequestBatcher::SetRootAssetId(const KivCustomId& id) {
    if (!root_.IsEmpty()) {
        Fail("Attempting to send multiple root asset IDs in single Kiv fulfillment");
    }
    const std::uint64_t size = KivStringUtil::ToString(id.Id()).size();
    if (size > room_.maximumBytes) {
        Fail(kTooLarge);
    }
    CloseRequestIfFull(size + kRootOverhead, 0);
    root_.SetId(id);
    if (form_ == Form::Text) {
        currentText_.SetRoot(root_.Commit().Id());
    } else {
        current_->setRoot(root_.Commit().Id());
    }
    runningBytes_ += size + kRootOverhead;
}

void SyncRequestBatcher::MakePropertySetSchema(const PropertySchema& schema,
                                               const utility::string_t& schemaNamespace) {
    if (const ValueJSON* definition = schema.Value()) {
        auto record = std::make_shared<model::PropertySetSchema>();
        record->fromJson(web::json::value::parse(KivStringUtil::ToKivString(definition->text)));
        record->setTypeid(KivPropertySchemaId(schema, schemaNamespace).Name());
        schemas_.push_back(std::move(record));
    }
}

void SyncRequestBatcher::CloseRequestIfFull(std::uint64_t bytesToCome, std::uint64_t itemsToCome) {
    if (runningItems_ + itemsToCome > room_.maximumItems ||
        runningBytes_ + bytesToCome > room_.maximumBytes) {
        CloseRequest();
    }
}

void SyncRequestBatcher::CloseRequest() {
    if (runningBytes_ == 0) {
        return;
    }
    if (form_ == Form::Text) {
        closed_.texts.push_back(std::exchange(currentText_, {}));
    } else {
        closed_.records.push_back(std::exchange(current_, NewRequest()));
    }
    sizes_.largestRequest = std::max(sizes_.largestRequest, runningBytes_);
    sizes_.total += runningBytes_;
    runningBytes_ = runningItems_ = 0;
}

}  // namespace Vorn
