#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "workflow/BinaryObject.h"

namespace Vorn {

/// Blobs that share one binary: one after the other, with nothing between them.
class BinaryPack {
public:
    explicit BinaryPack(BinaryPackInfo info) : info_(std::move(info)) {}

    std::uint64_t Bytes() const { return bytes_; }
    KivBinaryReference Append(Blob blob);
    /// Takes the bytes out of the pack.
    BinaryObject ToBinaryObject() &&;

private:
    BinaryPackInfo info_;
    std::uint64_t bytes_ = 0;
    std::vector<Blob> blobs_;
};

/// Where a recorder's packs come from and go to.
class BinarySink {
public:
    virtual ~BinarySink() = default;

    virtual BinaryPackInfo AllocateNewBinaryPack() = 0;
    virtual void DispatchBinary(BinaryObject binary) = 0;
};

/// Gathers the geometry of a run into packs of a bounded size, and dispatches each pack once. A blob of half
/// that size or more gets a pack of its own. What the sink throws passes through.
class BinaryRecorder {
public:
    BinaryRecorder(BinarySink& sink, std::uint64_t maximumPackBytes)
        : sink_(sink), maximumPackBytes_(maximumPackBytes) {}

    /// Throws `GeneralException` for an empty blob.
    KivBinaryReference RecordBinary(Blob blob);
    /// Dispatches the open pack, if there is one.
    void FlushPack();

private:
    BinarySink& sink_;
    std::uint64_t maximumPackBytes_;
    std::optional<BinaryPack> pack_;
};

}  // namespace Vorn
