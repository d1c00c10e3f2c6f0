#include "host/kiv_util/KivCustomId.h"

#include <string_view>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "host/kiv_util/KivStringUtil.h"

namespace Vorn::CustomIdGeneration {
namespace {

/// A run makes one for every asset and every end of a relationship, so the texts are built in place.
KivCustomId Generate(std::string_view kind, const KivExchangeData& exchange, std::string_view name) {
    // The length keeps the container id and the name apart, whatever they hold.
    const std::string container = KivStringUtil::ToString(exchange.ExchangeContainerId());
    std::string seed = std::to_string(container.size());
    seed.append(1, ':').append(container).append(name);
    const auto uuid = boost::uuids::name_generator_sha1(boost::uuids::nil_uuid())(seed.data(), seed.size());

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
    return Generate("snapshot", exchange, "");
}

KivCustomId ForBinaryPack(const KivExchangeData& exchange, const utility::string_t& packName) {
    return Generate("pack", exchange, KivStringUtil::ToString(packName));
}

}  // namespace Vorn::CustomIdGeneration
