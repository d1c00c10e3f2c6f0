#pragma once

#include <cstdint>

#include "host/api/Blob.h"
#include "host/kiv_util/KivCustomId.h"
#include "host/kiv_util/Schemas.h"
#include "workflow/Fail.h"

namespace Vorn {

enum class BinaryKind : std::uint32_t { Single = 1, Pack = 2 };

/// One binary on its way to the service or the output directory. It is never empty, and never copied.
class BinaryObject {
public:
    BinaryObject(Blob blob, BinaryKind kind, KivCustomId id, utility::string_t revision = {})
        : blob_(std::move(blob)), kind_(kind), id_(std::move(id)), revision_(std::move(revision)) {
        if (blob_.Size() == 0) {
            Fail("Binary object contains no data");
        }
    }
    BinaryObject(BinaryObject&&) = default;
    BinaryObject& operator=(BinaryObject&&) = default;

    const std::uint8_t* Buffer() const { return blob_.Buffer(); }
    std::size_t Size() const { return blob_.Size(); }
    BinaryKind Kind() const { return kind_; }
    const KivCustomId& CustomId() const { return id_; }

    /// Empty until one is known.
    const utility::string_t& Revision() const { return revision_; }
    void SetRevision(utility::string_t revision) { revision_ = std::move(revision); }

    /// The kind, as the service names it.
    KivUtil::Schemas::Name TypeKey() const {
        return kind_ == BinaryKind::Pack ? KivUtil::Schemas::PropertyKey::Pack
                                         : KivUtil::Schemas::PropertyKey::Single;
    }

private:
    Blob blob_;
    BinaryKind kind_;
    KivCustomId id_;
    utility::string_t revision_;
};

}  // namespace Vorn
