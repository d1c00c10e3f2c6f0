#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/model/FulfillmentSyncRequest.h"
#include "consumer/PendingSyncBatch.h"
#include "consumer/SyncRequestLimits.h"
#include "consumer/SyncRequestText.h"

namespace Vorn {

/// The root asset of a fulfillment: set once, then committed to one request.
class RootAssetIdHolder {
public:
    bool IsEmpty() const { return !id_; }
    bool IsCommitted() const { return isCommitted_; }

    // Both throw `GeneralException` out of turn.
    void SetId(KivCustomId id);
    const KivCustomId& Commit();

private:
    std::optional<KivCustomId> id_;
    bool isCommitted_ = false;
};

/// Cuts the sync items of a run into requests within the limits. A request stays open, from one object to the
/// next, until an item does not fit or the final batch comes.
class SyncRequestBatcher {
public:
    /// What the requests are made of: the items' records, or their text (see `SyncRequestText`).
    enum class Form { Records, Text };

    using Record = std::shared_ptr<model::FulfillmentSyncRequest>;
    /// The requests that have been closed, in the batcher's form.
    using Requests = std::variant<std::vector<Record>, std::vector<SyncRequestText>>;

    /// In bytes of JSON. Only closed requests count.
    struct Sizes {
        std::uint64_t largestItem = 0;
        std::uint64_t largestRequest = 0;
        std::uint64_t total = 0;
    };

    explicit SyncRequestBatcher(SyncRequestLimits limits, Form form = Form::Records);

    /// Adds the items, then the queued schemas, and hands out the requests that have been closed.
    ///
    /// An item too large for any request is left out. The others are added, and then `GeneralException` is
    /// thrown; the next call hands out what this one closed.
    Requests Batch(const SyncItemBatch& items, bool final);

    /// Goes into the open request. Throws `GeneralException` the second time.
    void SetRootAssetId(const KivCustomId& id);
    bool HasRootAssetId() const { return root_.IsCommitted(); }

    /// Queues the schema for the next batch, if it has a definition. Throws the parser's error if that is not
    /// JSON.
    void MakePropertySetSchema(const PropertySchema& schema, const utility::string_t& schemaNamespace);

    /// Whether all that was given has been handed out.
    bool IsDrained() const {
        return runningBytes_ == 0 && schemas_.empty() &&
               std::visit([](const auto& requests) { return requests.closed.empty(); }, requests_);
    }
    const Sizes& Measured() const { return sizes_; }

    /// The bytes of an item's JSON: of its `JsonText`. An empty pointer measures 0.
    template <class Model>
    static std::uint64_t JsonSize(const std::shared_ptr<Model>& item) {
        return item ? JsonText(*item).size() : 0;
    }

private:
    /// The open request and those that have been closed, in one form.
    template <class Request>
    struct InForm {
        Request open;
        std::vector<Request> closed;
    };

    /// False when the item is too large. An empty pointer adds nothing.
    template <class Item>
    bool Add(const std::shared_ptr<Item>& item);
    void CloseRequestIfFull(std::uint64_t bytesToCome, std::uint64_t itemsToCome);
    void CloseRequest();

    /// The limits, less the bytes of an empty request.
    SyncRequestLimits room_;
    Sizes sizes_;
    std::variant<InForm<Record>, InForm<SyncRequestText>> requests_;
    std::uint64_t runningBytes_ = 0;
    std::uint64_t runningItems_ = 0;
    std::vector<std::shared_ptr<model::PropertySetSchema>> schemas_;
    RootAssetIdHolder root_;
};

}  // namespace Vorn
