/*
 * Packs items into one open request and moves it to the closed list when the next item would break
 * a limit. Batch feeds in assets, relationships and queued schemas, closes the rest on the final
 * call, and hands out what is closed. Both forms share the same size accounting: runningBytes_
 * counts items, commas and root, while the empty request's bytes come off room_ at the start. The
 * root asset goes into the request that is open once a full one has been closed, and schemas wait
 * in schemas_ for the next Batch.
 */
#include "consumer/SyncRequestBatcher.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host/api/Overloaded.h"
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

// Sets all three lists, though empty, so that adding an item finds a list to push into.
template <class Lists>
std::shared_ptr<Lists> EmptyChanges() {
    auto lists = std::make_shared<Lists>();
    lists->setInsert({});
    lists->setModify({});
    lists->setRemove({});
    return lists;
}

/// The keys of its text stand in `SyncRequestText::AppendTo` as well.
std::shared_ptr<Request> NewRequest() {
    auto request = std::make_shared<Request>();
    request->setAssets(EmptyChanges<model::SyncAssetRequest>());
    request->setRelationships(EmptyChanges<model::SyncRelationshipRequest>());
    request->setSchemas(std::make_shared<model::SyncSchemaRequest>());
    request->getSchemas()->setInsert({});
    return request;
}

}  // namespace

void RootAssetIdHolder::SetId(KivCustomId id) {
    if (!IsEmpty()) {
        Fail("Cannot set id");
    }
    id_ = std::move(id);
}

const KivCustomId& RootAssetIdHolder::Commit() {
    // The exchange runs only when there is an id, so a failed commit of an empty holder does not
    // mark it committed.
    if (IsEmpty() || std::exchange(isCommitted_, true)) {
        Fail("Cannot commit id");
    }
    return *id_;
}

SyncRequestBatcher::SyncRequestBatcher(SyncRequestLimits limits, Form form) : room_(limits) {
    if (form == Form::Records) {
        requests_ = InForm<Record>{NewRequest(), {}};
    } else {
        requests_ = InForm<SyncRequestText>{};
    }
    // Measured on a record in either form, so that both leave the same room.
    const std::uint64_t emptyBytes = JsonSize(NewRequest());
    if (emptyBytes > room_.maximumBytes) {
        Fail(kTooLarge);
    }
    room_.maximumBytes -= emptyBytes;
}

template <class Item>
bool SyncRequestBatcher::Add(const std::shared_ptr<Item>& item) {
    if (!item) {
        return true;
    }
    constexpr SyncRequestText::List kList = ListOf<Item>::value;
    const bool isText = std::holds_alternative<InForm<SyncRequestText>>(requests_);
    const std::string text = isText ? JsonText(*item) : std::string();
    const std::uint64_t size = isText ? text.size() : JsonSize(item);
    // Tested against the whole room: an item that fails here could not fit even a fresh request,
    // and the open one stays as it was.
    if (size > room_.maximumBytes) {
        return false;
    }
    // Must come before the push, so that the item lands in the new request. With room for 100
    // bytes, items of 40 and 59 share a request: 40 and a comma are 41, and 41 + 59 is not over
    // 100.
    CloseRequestIfFull(size, 1);
    std::visit(Overloaded{[&](InForm<Record>& requests) { ListIn<kList>(*requests.open)->push_back(item); },
                          [&](InForm<SyncRequestText>& requests) { requests.open.Add(kList, text); }},
               requests_);
    sizes_.largestItem = std::max(sizes_.largestItem, size);
    runningBytes_ += size + kItemOverhead;
    ++runningItems_;
    return true;
}

SyncRequestBatcher::Requests SyncRequestBatcher::Batch(const SyncItemBatch& items, bool final) {
    bool allFit = true;
    // `&=` calls Add even after a misfit, so later items still go in.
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
    // Thrown after closing but before the closed list is emptied, so those requests stay for the
    // next call.
    if (!allFit) {
        Fail(kTooLarge);
    }
    return std::visit([](auto& requests) { return Requests(std::exchange(requests.closed, {})); }, requests_);
}

void SyncRequestBatcher::SetRootAssetId(const KivCustomId& id) {
    if (!root_.IsEmpty()) {
        Fail("Attempting to send multiple root asset IDs in single Kiv fulfillment");
    }
    const std::uint64_t size = KivStringUtil::ToString(id.Id()).size();
    if (size > room_.maximumBytes) {
        Fail(kTooLarge);
    }
    // The root takes bytes but no item slot, hence the 0.
    CloseRequestIfFull(size + kRootOverhead, 0);
    root_.SetId(id);
    std::visit(
        Overloaded{[&](InForm<Record>& requests) { requests.open->setRoot(root_.Commit().Id()); },
                   [&](InForm<SyncRequestText>& requests) { requests.open.SetRoot(root_.Commit().Id()); }},
        requests_);
    runningBytes_ += size + kRootOverhead;
}

void SyncRequestBatcher::MakePropertySetSchema(const PropertySchema& schema,
                                               const utility::string_t& schemaNamespace) {
    if (const ValueJSON* definition = schema.Value()) {
        auto record = std::make_shared<model::PropertySetSchema>();
        record->fromJson(web::json::value::parse(KivStringUtil::ToKivString(definition->text)));
        // Set after the definition is read, so this id stands whatever type id the definition
        // carries.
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
    // Bytes tell whether there is anything to close: each item adds at least its comma, and a root
    // alone counts too.
    if (runningBytes_ == 0) {
        return;
    }
    std::visit(Overloaded{[](InForm<Record>& requests) {
                              requests.closed.push_back(std::exchange(requests.open, NewRequest()));
                          },
                          [](InForm<SyncRequestText>& requests) {
                              requests.closed.push_back(std::exchange(requests.open, {}));
                          }},
               requests_);
    sizes_.largestRequest = std::max(sizes_.largestRequest, runningBytes_);
    sizes_.total += runningBytes_;
    runningBytes_ = runningItems_ = 0;
}

}  // namespace Vorn
