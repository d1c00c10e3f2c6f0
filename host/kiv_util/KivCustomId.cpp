#include "host/kiv_util/KivCustomId.h"

#include <string_view>

#include <boost/uuid/uuid_io.hpp>

#ifdef _WIN32
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/nil_generator.hpp>
#else
#include <algorithm>
#include <memory>

#include <openssl/evp.h>

#include "host/api/Exceptions.h"
#endif

#include "host/kiv_util/KivStringUtil.h"

namespace Vorn::CustomIdGeneration {
namespace {

/// The name-based UUID (version 5, SHA-1) of `name` in the nil namespace.
boost::uuids::uuid NameUuid(std::string_view name) {
#ifdef _WIN32
    return boost::uuids::name_generator_sha1(boost::uuids::nil_uuid())(name.data(), name.size());
#else
    // A run names every asset and both ends of every relationship, and OpenSSL's SHA-1 takes a fifth of the
    // time of Boost's. The digest is fetched once, and each thread keeps its context.
    static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr),
                                                                      EVP_MD_free);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                       EVP_MD_CTX_free);
    constexpr unsigned char kNilNamespace[16] = {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (!sha1 || !context || !EVP_DigestInit_ex2(context.get(), sha1.get(), nullptr) ||
        !EVP_DigestUpdate(context.get(), kNilNamespace, sizeof kNilNamespace) ||
        !EVP_DigestUpdate(context.get(), name.data(), name.size()) ||
        !EVP_DigestFinal_ex(context.get(), digest, nullptr)) {
        throw GeneralException("Cannot make a custom id: SHA-1 is not available.");
    }
    boost::uuids::uuid uuid;
    std::copy_n(digest, uuid.size(), uuid.begin());
    uuid.data[6] = static_cast<std::uint8_t>((uuid.data[6] & 0x0F) | 0x50);
    uuid.data[8] = static_cast<std::uint8_t>((uuid.data[8] & 0x3F) | 0x80);
    return uuid;
#endif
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
    return Generate("snapshot", exchange, "");
}

KivCustomId ForBinaryPack(const KivExchangeData& exchange, const utility::string_t& packName) {
    return Generate("pack", exchange, KivStringUtil::ToString(packName));
}

}  // namespace Vorn::CustomIdGeneration
