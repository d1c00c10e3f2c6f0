#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

    /// The requests that have been closed, all in the batcher's form.
    struct Requests {
        std::vector<std::shared_ptr<model::FulfillmentSyncRequest>> records;
        std::vector<SyncRequestText> texts;
    };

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
        return runningBytes_ == 0 && closed_.records.empty() && closed_.texts.empty() && schemas_.empty();
    }
    const Sizes& Measured() const { return sizes_; }

private:
    /// The text of `record.toJson().serialize()` in UTF-8. It lasts until the next call.
    template <class Record>
    std::string_view Measure(const Record& record);
    /// False when the item is too large.
    template <class Item>
    bool Add(const std::shared_ptr<Item>& item);
    void CloseRequestIfFull(std::uint64_t bytesToCome, std::uint64_t itemsToCome);
    void CloseRequest();

    Form form_;
    /// The limits, less the bytes of an empty request.
    SyncRequestLimits room_;
    Sizes sizes_;
    /// The open request: the one of the batcher's form.
    std::shared_ptr<model::FulfillmentSyncRequest> current_;
    SyncRequestText currentText_;
    std::uint64_t runningBytes_ = 0;
    std::uint64_t runningItems_ = 0;
    Requests closed_;
    std::vector<std::shared_ptr<model::PropertySetSchema>> schemas_;
    RootAssetIdHolder root_;
    /// Where items are written to be measured, and where the service's strings are wide, their UTF-8. Their
    /// room is kept from one item to the next.
    utility::string_t scratch_;
    std::string utf8Scratch_;
};

}  // namespace Vorn
