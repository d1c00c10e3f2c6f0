#include "client/model/Record.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "client/runtime/MediaTypes.h"

namespace norvane::kiv::client::model::detail {
namespace {

using Json = web::json::value;
using Key = const utility::char_t*;
using String = utility::string_t;

/// Only the part of a nested record declares a content type.
template <class T>
constexpr const utility::char_t* kPartContentType = _XPLATSTR("");
template <class T>
constexpr const utility::char_t* kPartContentType<std::shared_ptr<T>> = media::kJson;

/// Null unless `json` is an object that has something other than null under `key`.
const Json* findField(const Json& json, Key key) {
    if (!json.is_object()) {
        return nullptr;
    }
    const auto& object = json.as_object();
    const auto field = object.find(key);
    return field == object.end() || field->second.is_null() ? nullptr : &field->second;
}

/// Sets a property to what `read` makes of a fresh value, even if it reports a failure. Nothing of the old
/// value is merged in, and nothing changes if `read` throws.
template <class T>
bool replace(T& value, bool& isSet, const auto& read) {
    T fresh{};
    const bool ok = read(fresh);
    value = std::move(fresh);
    isSet = true;
    return ok;
}

}  // namespace

template <class Derived>
Json Record<Derived>::toJson() const {
    size_t count = 0;
    Derived::forEachProperty(derived(), [&](Key, const auto&, bool isSet) { count += isSet; });

    std::vector<std::pair<String, Json>> fields;
    fields.reserve(count);
    Derived::forEachProperty(derived(), [&](Key key, const auto& value, bool isSet) {
        if (isSet) {
            fields.emplace_back(key, ModelBase::toJson(value));
        }
    });
    return Json::object(std::move(fields));
}

template <class Derived>
void Record<Derived>::appendJson(String& text) const {
    // Where each property stands in the order in which the JSON library sorts an object's keys, and the text
    // that leads its value there. A key is a word of the service's, which needs no escaping.
    constexpr size_t kCount = Derived::kPropertyCount;
    struct Order {
        std::array<size_t, kCount> rank;
        std::array<String, kCount> leads;
    };
    static const Order order = [] {
        std::vector<std::pair<String, size_t>> keys;
        const Derived prototype;
        Derived::forEachProperty(prototype,
                                 [&](Key key, const auto&, bool) { keys.emplace_back(key, keys.size()); });
        std::ranges::sort(keys);
        Order sorted{};
        for (size_t rank = 0; rank < kCount; ++rank) {
            sorted.rank[keys[rank].second] = rank;
            sorted.leads[rank] = _XPLATSTR("\"") + keys[rank].first + _XPLATSTR("\":");
        }
        return sorted;
    }();

    // One pass over the properties puts each that is set in its place, and one over the places writes them.
    struct Place {
        const void* value = nullptr;
        void (*write)(String& text, const void* value) = nullptr;
        const String* lead = nullptr;
    };
    std::array<Place, kCount> places{};
    size_t position = 0;
    Derived::forEachProperty(derived(), [&]<class T>(Key, const T& value, bool isSet) {
        const size_t rank = order.rank[position++];
        if (isSet) {
            places[rank] = {&value,
                            [](String& into, const void* what) {
                                ModelBase::appendJson(into, *static_cast<const T*>(what));
                            },
                            &order.leads[rank]};
        }
    });
    const auto setPlaces =
        std::remove_if(places.begin(), places.end(), [](const Place& place) { return !place.write; });
    detail::appendJoined(
        text, '{', std::span<const Place>(places.begin(), setPlaces),
        [&](const Place& place) {
            text += *place.lead;
            place.write(text, place.value);
        },
        '}');
}

template <class Derived>
bool Record<Derived>::fromJson(const Json& json) {
    bool ok = true;
    Derived::forEachProperty(derived(), [&](Key key, auto& value, bool& isSet) {
        if (const Json* field = findField(json, key)) {
            ok &= replace(value, isSet, [&](auto& fresh) { return ModelBase::fromJson(*field, fresh); });
        }
    });
    return ok;
}

template <class Derived>
void Record<Derived>::toMultipart(std::shared_ptr<MultipartFormData> multipart, const String& prefix) const {
    Derived::forEachProperty(derived(), [&]<class T>(Key key, const T& value, bool isSet) {
        if (isSet) {
            multipart->add(toHttpContent(partName(prefix, key), value, kPartContentType<T>));
        }
    });
}

template <class Derived>
bool Record<Derived>::fromMultipart(std::shared_ptr<MultipartFormData> multipart, const String& prefix) {
    bool ok = true;
    Derived::forEachProperty(derived(), [&](Key key, auto& value, bool& isSet) {
        if (const String name = partName(prefix, key); multipart->hasContent(name)) {
            ok &= replace(value, isSet,
                          [&](auto& fresh) { return fromHttpContent(multipart->getContent(name), fresh); });
        }
    });
    return ok;
}

}  // namespace norvane::kiv::client::model::detail

// From here on, declaring a record also compiles its conversions.
#undef KIV_RECORD_INSTANTIATE
#define KIV_RECORD_INSTANTIATE(Class) template class detail::Record<Class>;

#include "client/model/AnyOfEntry.h"
#include "client/model/AssetResponse.h"
#include "client/model/AttributeEntityResponse.h"
#include "client/model/AttributeRequest.h"
#include "client/model/AttributeResponse.h"
#include "client/model/AuditEntity.h"
#include "client/model/BinaryDownloadBatchRequest.h"
#include "client/model/BinaryDownloadBatchResponse.h"
#include "client/model/BinaryDownloadRequestItem.h"
#include "client/model/BinaryDownloadResponseItem.h"
#include "client/model/BinaryUploadFinishRequest.h"
#include "client/model/BinaryUploadFinishRequestItem.h"
#include "client/model/BinaryUploadFinishResponse.h"
#include "client/model/BinaryUploadFinishResponseItem.h"
#include "client/model/BinaryUploadRequest.h"
#include "client/model/BinaryUploadRequestItem.h"
#include "client/model/BinaryUploadResponse.h"
#include "client/model/BinaryUploadResponseItem.h"
#include "client/model/ChangeSet.h"
#include "client/model/ComponentEntityResponse.h"
#include "client/model/ComponentsChangeSet.h"
#include "client/model/CreateExchangeRequest.h"
#include "client/model/Entity.h"
#include "client/model/Error.h"
#include "client/model/FulfillmentRequest.h"
#include "client/model/FulfillmentResponse.h"
#include "client/model/FulfillmentSyncRequest.h"
#include "client/model/GetAssetsClosureRequest.h"
#include "client/model/GetAssetsClosureResponse.h"
#include "client/model/GetBulkAssetsRequest.h"
#include "client/model/GetBulkAssetsResponse.h"
#include "client/model/OneOfEntry.h"
#include "client/model/PaginatedAssetResponse.h"
#include "client/model/PaginatedRelationshipResponse.h"
#include "client/model/PaginatedRevisionResponse.h"
#include "client/model/PaginatedSpaceResponse.h"
#include "client/model/PaginatedSyncUrlResponse.h"
#include "client/model/Pagination.h"
#include "client/model/PropertySetSchema.h"
#include "client/model/Relation.h"
#include "client/model/RelationshipFilter.h"
#include "client/model/RelationshipResponse.h"
#include "client/model/RemoveRelationshipImplicitRequest.h"
#include "client/model/RevisionResponse.h"
#include "client/model/SchemaProperty.h"
#include "client/model/SnapshotResponse.h"
#include "client/model/SpaceResponse.h"
#include "client/model/SpaceResponseSchema.h"
#include "client/model/SplitTypeId.h"
#include "client/model/StartAsset.h"
#include "client/model/SyncAssetRequest.h"
#include "client/model/SyncCreateAssetRequest.h"
#include "client/model/SyncCreateRelationshipRequest.h"
#include "client/model/SyncRelationshipRequest.h"
#include "client/model/SyncRemoveAssetRequest.h"
#include "client/model/SyncRemoveRelationshipRequest.h"
#include "client/model/SyncSchemaRequest.h"
#include "client/model/SyncUpdateAssetRequest.h"
#include "client/model/SyncUpdateRelationshipRequest.h"
#include "client/model/SyncUrlResponse.h"
#include "client/model/Topology.h"
#include "client/model/TopologyEdge.h"
#include "client/model/TopologyNode.h"
#include "client/model/TypedRelation.h"
#include "client/model/ZorbCollectionResponse.h"
