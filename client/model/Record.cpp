#include "client/model/Record.h"

#include <algorithm>
#include <utility>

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

// What `ModelBase::toJson(value).serialize()` gives, appended piece by piece without building values.
void appendJson(String& text, const auto& value);
template <class T>
void appendJson(String& text, const std::shared_ptr<T>& pointer);
template <class T>
void appendJson(String& text, const std::vector<T>& list);
template <class T>
void appendJson(String& text, const std::map<String, T>& map);

void appendJson(String& text, const auto& value) {
    ModelBase::appendJson(text, value);
}

template <class T>
void appendJson(String& text, const std::shared_ptr<T>& pointer) {
    if (!pointer) {
        text += _XPLATSTR("null");
    } else if constexpr (requires { pointer->appendJson(text); }) {
        pointer->appendJson(text);
    } else {
        appendJson(text, *pointer);
    }
}

template <class T>
void appendJson(String& text, const std::vector<T>& list) {
    text += '[';
    for (const utility::char_t* comma = _XPLATSTR(""); const T& element : list) {
        text += std::exchange(comma, _XPLATSTR(","));
        appendJson(text, element);
    }
    text += ']';
}

template <class T>
void appendJson(String& text, const std::map<String, T>& map) {
    if (map.empty()) {
        text += _XPLATSTR("null");
        return;
    }
    text += '{';
    for (const utility::char_t* comma = _XPLATSTR(""); const auto& [key, value] : map) {
        text += std::exchange(comma, _XPLATSTR(","));
        appendJson(text, key);
        text += ':';
        appendJson(text, value);
    }
    text += '}';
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
    // The properties in the order in which the JSON library sorts an object's keys, each with the text that
    // leads its value. A key is a word of the service's, which needs no escaping.
    struct Field {
        String key;
        size_t position;
        String lead;
    };
    static const std::vector<Field> sorted = [] {
        std::vector<Field> fields;
        const Derived prototype;
        Derived::forEachProperty(prototype, [&](Key key, const auto&, bool) {
            fields.push_back({key, fields.size(), String(_XPLATSTR("\"")) + key + _XPLATSTR("\":")});
        });
        std::ranges::sort(fields, {}, &Field::key);
        return fields;
    }();

    text += '{';
    bool isFirst = true;
    for (const Field& field : sorted) {
        size_t position = 0;
        Derived::forEachProperty(derived(), [&](Key, const auto& value, bool isSet) {
            if (position++ == field.position && isSet) {
                if (!std::exchange(isFirst, false)) {
                    text += ',';
                }
                text += field.lead;
                model::detail::appendJson(text, value);
            }
        });
    }
    text += '}';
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
