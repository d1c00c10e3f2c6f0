#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/model/FulfillmentSyncRequest.h"
#include "client/model/PropertySetSchema.h"
#include "client/model/SyncCreateAssetRequest.h"
#include "client/model/SyncCreateRelationshipRequest.h"
#include "client/model/SyncRemoveAssetRequest.h"
#include "client/model/SyncRemoveRelationshipRequest.h"
#include "client/model/SyncUpdateAssetRequest.h"
#include "client/model/SyncUpdateRelationshipRequest.h"
#include "host/kiv_util/KivStringUtil.h"

namespace Vorn {

namespace model = norvane::kiv::client::model;

/// The UTF-8 text of `record.toJson().serialize()`.
template <class Record>
std::string JsonText(const Record& record) {
    utility::string_t text;
    record.appendJson(text);
    return KivStringUtil::ToString(std::move(text));  // Moved as it is where the service's strings are UTF-8.
}

/// A sync request as the UTF-8 text of its record's `toJson().serialize()`, built an item at a time.
///
/// A dispatcher that only writes its requests down, or sends them, can take them this way beside records
/// (`SyncRequestTextSink`). A run then lets each item's record go as soon as it has been written out, while
/// it is still in the cache, instead of keeping every record until its request is closed: for a directory,
/// that is the whole run. Text takes a fraction of the records' room.
class SyncRequestText {
public:
    /// The lists of a request, in the order of their keys.
    enum class List : std::size_t {
        AssetsToInsert,
        AssetsToModify,
        AssetsToRemove,
        RelationshipsToInsert,
        RelationshipsToModify,
        RelationshipsToRemove,
        SchemasToInsert,
    };
    static constexpr std::size_t kListCount = static_cast<std::size_t>(List::SchemasToInsert) + 1;
    /// How many items each list holds.
    using Counts = std::array<std::size_t, kListCount>;

    /// `item` is the text of the item's record.
    void Add(List list, std::string_view item);
    void SetRoot(const utility::string_t& id);

    const Counts& ItemCounts() const { return counts_; }
    std::size_t Count(List list) const { return counts_[static_cast<std::size_t>(list)]; }
    /// The bytes of the whole request.
    std::size_t Size() const;
    /// Appends the text of the whole request. The keys are those of the record that `NewRequest` of the
    /// batcher makes, whose text the tests of the pipeline hold this to.
    void AppendTo(std::string& text) const;

private:
    /// Each list in pieces of about a megabyte. One text that grew by doubling would be copied each time, and
    /// then fault in all its fresh memory again.
    std::array<std::vector<std::string>, kListCount> items_;
    Counts counts_{};
    /// A JSON string, or empty when the request has no root.
    std::string root_;
};

/// A dispatcher that also takes its sync requests as text, which suits one that only writes them out.
class SyncRequestTextSink {
public:
    /// As `DispatchSyncRequest` of the record whose text it is.
    virtual void DispatchSyncRequestText(SyncRequestText request) = 0;

protected:
    ~SyncRequestTextSink() = default;
};

// Which list of a request each kind of item joins, and where that list lies in a request's record.

template <class Item>
struct ListOf;

template <SyncRequestText::List list>
using ListConstant = std::integral_constant<SyncRequestText::List, list>;

// clang-format off
template <> struct ListOf<model::SyncCreateAssetRequest>        : ListConstant<SyncRequestText::List::AssetsToInsert> {};
template <> struct ListOf<model::SyncUpdateAssetRequest>        : ListConstant<SyncRequestText::List::AssetsToModify> {};
template <> struct ListOf<model::SyncRemoveAssetRequest>        : ListConstant<SyncRequestText::List::AssetsToRemove> {};
template <> struct ListOf<model::SyncCreateRelationshipRequest> : ListConstant<SyncRequestText::List::RelationshipsToInsert> {};
template <> struct ListOf<model::SyncUpdateRelationshipRequest> : ListConstant<SyncRequestText::List::RelationshipsToModify> {};
template <> struct ListOf<model::SyncRemoveRelationshipRequest> : ListConstant<SyncRequestText::List::RelationshipsToRemove> {};
template <> struct ListOf<model::PropertySetSchema>             : ListConstant<SyncRequestText::List::SchemasToInsert> {};
// clang-format on

/// The list in the record, as const as the record; null when the record lacks what would hold it.
template <SyncRequestText::List list, class Request>
requires std::same_as<std::remove_const_t<Request>, model::FulfillmentSyncRequest>
auto* ListIn(Request& request) {
    using enum SyncRequestText::List;
    const auto in = [](const auto& lists, const auto& of) {
        using Items = std::remove_reference_t<decltype(of(*lists))>;
        using Held = std::conditional_t<std::is_const_v<Request>, const Items, Items>;
        return lists ? static_cast<Held*>(&of(*lists)) : nullptr;
    };
    // clang-format off
    if constexpr (list == AssetsToInsert)        return in(request.getAssets(),        [](auto& l) -> auto& { return l.getInsert(); });
    if constexpr (list == AssetsToModify)        return in(request.getAssets(),        [](auto& l) -> auto& { return l.getModify(); });
    if constexpr (list == AssetsToRemove)        return in(request.getAssets(),        [](auto& l) -> auto& { return l.getRemove(); });
    if constexpr (list == RelationshipsToInsert) return in(request.getRelationships(), [](auto& l) -> auto& { return l.getInsert(); });
    if constexpr (list == RelationshipsToModify) return in(request.getRelationships(), [](auto& l) -> auto& { return l.getModify(); });
    if constexpr (list == RelationshipsToRemove) return in(request.getRelationships(), [](auto& l) -> auto& { return l.getRemove(); });
    if constexpr (list == SchemasToInsert)       return in(request.getSchemas(),       [](auto& l) -> auto& { return l.getInsert(); });
    // clang-format on
}

/// How many items each list of a request's record holds.
SyncRequestText::Counts CountsOf(const model::FulfillmentSyncRequest& request);

}  // namespace Vorn
