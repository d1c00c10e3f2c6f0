#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string_view>

#include <cpprest/details/basic_types.h>

#include "host/api/Strings.h"
#include "host/kiv_util/KivExchangeData.h"

namespace Vorn {

/// Says that an id's text is taken as it is, from the service or from a payload.
struct IdFromKiv_t {};

/// The id of an asset, relationship or binary within an exchange. It is its text and nothing else.
class KivCustomId {
public:
    KivCustomId(IdFromKiv_t /*tag*/, utility::string_t id) : id_(std::move(id)) {}

    const utility::string_t& Id() const { return id_; }

    friend auto operator<=>(const KivCustomId&, const KivCustomId&) = default;
    friend utility::ostream_t& operator<<(utility::ostream_t& out, const KivCustomId& id) {
        return out << id.id_;
    }

private:
    utility::string_t id_;
};

/// Makes the ids that exchanges store, so their form must never change: the kind, a hyphen and a name-based
/// UUID of the exchange's container id and the argument. They are never empty, and are safe as file names.
namespace CustomIdGeneration {

/// The kinds that begin the ids of the binaries: the packs' and the snapshot's.
inline constexpr std::string_view kBinaryPackKind = "pack";
inline constexpr std::string_view kSnapshotStreamKind = "snapshot";

VORN_KIV_UTIL_API KivCustomId ForGenericAsset(const KivExchangeData& exchange, const UTF8String& objectId);
VORN_KIV_UTIL_API KivCustomId ForDesignAssetFromIGroup(const KivExchangeData& exchange,
                                                       const UTF8String& groupId);
VORN_KIV_UTIL_API KivCustomId ForSnapshotStream(const KivExchangeData& exchange);
VORN_KIV_UTIL_API KivCustomId ForBinaryPack(const KivExchangeData& exchange,
                                            const utility::string_t& packName);

}  // namespace CustomIdGeneration

class BinaryPackInfo {
public:
    BinaryPackInfo(KivCustomId id, utility::string_t revision)
        : id_(std::move(id)), revision_(std::move(revision)) {}

    const KivCustomId& CustomId() const { return id_; }
    const utility::string_t& Revision() const { return revision_; }

private:
    KivCustomId id_;
    utility::string_t revision_;
};

/// Where one binary lies in a pack.
struct KivBinaryReference {
    BinaryPackInfo pack;
    std::uint64_t firstByte;
    /// Inclusive.
    std::uint64_t lastByte;
};

}  // namespace Vorn

template <>
struct std::hash<Vorn::KivCustomId> {
    std::size_t operator()(const Vorn::KivCustomId& id) const noexcept {
        return hash<utility::string_t>()(id.Id());
    }
};
