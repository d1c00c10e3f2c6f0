#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <cpprest/json.h>

#include "client/model/ComponentsChangeSet.h"
#include "host/api/Blob.h"
#include "host/api/Consumer.h"
#include "host/kiv_util/Collectors.h"
#include "host/kiv_util/KivPropertySchemaId.h"
#include "host/kiv_util/Schemas.h"

namespace Vorn {

enum class ConvertPropertiesOption : std::uint32_t { All = 0, None = 1 };

/// How one asset is written. It borrows all that it points to. A plug-in writes through the setters, and the
/// writer reads the members.
struct JSONWriterOptions {
    const KivExchangeData* exchange;
    const GroupCollector* groups;
    const GeometricSetCollector* geometricSets;
    const IUniverse* universe = nullptr;
    const IParameterUtility* parameterUtility = nullptr;
    const EventManager* eventManager = nullptr;
    std::optional<KivBinaryReference> binaryReference;
    /// The asset's type, in place of that of the object's kind.
    KivUtil::Schemas::Name schema = nullptr;
    ConvertPropertiesOption convertProperties = ConvertPropertiesOption::All;

    void SetUniverse(const IUniverse* value) { universe = value; }
    void SetParameterUtility(const IParameterUtility* value) { parameterUtility = value; }
    void SetEventManager(const EventManager* value) { eventManager = value; }
    void SetBinaryReference(KivBinaryReference value) { binaryReference = std::move(value); }
    void SetSchema(KivUtil::Schemas::Name value) { schema = value; }
    void SetConvertProperties(ConvertPropertiesOption value) { convertProperties = value; }
};

/// The asset writer.
///
/// An update replaces only the components that it names, so every asset of one kind has the same components,
/// empty ones included. A number that JSON cannot hold is written as the text "NaN", "Infinity" or
/// "-Infinity".
namespace KivJSONUtil {

struct Asset {
    /// An object of components, by name.
    web::json::value json;
    utility::string_t type;
};

struct AssetWithBinary {
    Asset asset;
    /// A curve's bytes, or those of a set's curves one after the other. It may be empty.
    Blob blob;
};

// Both throw `GeneralException` for a kind that is no asset.
VORN_KIV_UTIL_API Asset CreateAsset(const IObject& object, const JSONWriterOptions& options);
VORN_KIV_UTIL_API AssetWithBinary CreateAssetWithBinary(const IObject& object,
                                                        const JSONWriterOptions& options);

/// The change set that inserts `components`, an object of components by name.
VORN_KIV_UTIL_API std::shared_ptr<model::ComponentsChangeSet> JSONToChangeSet(web::json::value components);

/// The content of the component `Schemas::Core::BinaryReferenceComponent`.
VORN_KIV_UTIL_API web::json::value CreateBinaryReferenceChangeSet(const KivBinaryReference& reference);

/// Whether the id has a namespace, a name and a version of three numbers.
VORN_KIV_UTIL_API bool IsValidTovrelSchemaIdentifier(const KivPropertySchemaId& id);

}  // namespace KivJSONUtil

}  // namespace Vorn
