#include "host/kiv_util/KivCustomId.h"

#include <algorithm>
#include <string_view>

#include <boost/uuid/uuid_io.hpp>

#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/Sha1.h"

namespace Vorn::CustomIdGeneration {
namespace {

/// The name-based UUID (version 5, SHA-1) of `name` in the nil namespace.
boost::uuids::uuid NameUuid(std::string_view name) {
    constexpr char kNilNamespace[16] = {};
    const Sha1::Digest digest = Sha1::Of({std::string_view(kNilNamespace, sizeof kNilNamespace), name});
    boost::uuids::uuid uuid;
    std::copy_n(digest.begin(), uuid.size(), uuid.begin());
    uuid.data[6] = static_cast<std::uint8_t>((uuid.data[6] & 0x0F) | 0x50);
    uuid.data[8] = static_cast<std::uint8_t>((uuid.data[8] & 0x3F) | 0x80);
    return uuid;
}

/// A run makes one for every asset and every end of a relationship, so the texts are built in place.
KivCustomId Generate(std::string_view kind, const KivExchangeData& exchange, std::string_view name) {
    // The length keeps the container id and the name apart, whatever they hold.
    const std::string container = KivStringUtil::ToString(exchange.ExchangeContainerId());
    std::string seed = std::to_string(container.size());
    seed.append(1, ':').append(container).append(name);
    const boost::uuids::uuid uuid = NameUuid(seed);

    constexpr std::size_t kUuidLength = 36;
    std::string id;
    id.reserve(kind.size() + 1 + kUuidLength);
    id.append(kind).append(1, '-').append(to_string(uuid));
    return {IdFromKiv_t{}, utility::conversions::to_string_t(std::move(id))};
}

}  // namespace

KivCustomId ForGenericAsset(const KivExchangeData& exchange, const UTF8String& objectId) {
    return Generate("asset", exchange, objectId.Value());
}

KivCustomId ForDesignAssetFromIGroup(const KivExchangeData& exchange, const UTF8String& groupId) {
    return Generate("design", exchange, groupId.Value());
}

KivCustomId ForSnapshotStream(const KivExchangeData& exchange) {
    return Generate(kSnapshotStreamKind, exchange, "");
}

KivCustomId ForBinaryPack(const KivExchangeData& exchange, const utility::string_t& packName) {
    return Generate(kBinaryPackKind, exchange, KivStringUtil::ToString(packName));
}

}  // namespace Vorn::CustomIdGeneration
