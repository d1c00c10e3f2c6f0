#include "host/kiv_util/KivCustomId.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "host/kiv_util/KivStringUtil.h"

namespace Vorn::CustomIdGeneration {
namespace {

KivCustomId Generate(const std::string& kind, const KivExchangeData& exchange, const std::string& name) {
    // The length keeps the container id and the name apart, whatever they hold.
    const std::string container = KivStringUtil::ToString(exchange.ExchangeContainerId());
    const std::string seed = std::to_string(container.size()) + ':' + container + name;
    const auto uuid = boost::uuids::name_generator_sha1(boost::uuids::nil_uuid())(seed.data(), seed.size());
    return {IdFromKiv_t{}, utility::conversions::to_string_t(kind + '-' + to_string(uuid))};
}

}  // namespace

KivCustomId ForGenericAsset(const KivExchangeData& exchange, const UTF8String& objectId) {
    return Generate("asset", exchange, objectId.Value());
}

KivCustomId ForDesignAssetFromIGroup(const KivExchangeData& exchange, const UTF8String& groupId) {
    return Generate("design", exchange, groupId.Value());
}

KivCustomId ForSnapshotStream(const KivExchangeData& exchange) {
    return Generate("snapshot", exchange, {});
}

KivCustomId ForBinaryPack(const KivExchangeData& exchange, const utility::string_t& packName) {
    return Generate("pack", exchange, KivStringUtil::ToString(packName));
}

}  // namespace Vorn::CustomIdGeneration
