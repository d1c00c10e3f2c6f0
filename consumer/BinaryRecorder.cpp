/*
 * Packs blobs into larger binaries and hands back a reference to each blob's place. Small blobs
 * collect in one open pack, which is dispatched when the next would overfill it or on a flush, so
 * a run must end with FlushPack or its last pack never reaches the sink.
 */
#include "consumer/BinaryRecorder.h"

#include <utility>

namespace Vorn {

KivBinaryReference BinaryPack::Append(Blob blob) {
    // Both ends are inclusive: 20 bytes added after 100 give 100 to 119.
    const std::uint64_t first = bytes_;
    bytes_ += blobs_.emplace_back(std::move(blob)).Size();
    return {info_, first, bytes_ - 1};
}

BinaryObject BinaryPack::ToBinaryObject() && {
    Blob whole;
    if (blobs_.size() == 1) {
        whole = std::move(blobs_.front());
    } else {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(bytes_);
        for (Blob& blob : blobs_) {
            bytes.insert(bytes.end(), blob.Buffer(), blob.Buffer() + blob.Size());
            blob = {};
        }
        whole = Blob(std::move(bytes));
    }
    return {std::move(whole), BinaryKind::Pack, info_.CustomId(), info_.Revision()};
}

KivBinaryReference BinaryRecorder::RecordBinary(Blob blob) {
    // Before a pack is allocated for it: the service would wait for that pack's bytes for ever.
    if (blob.Size() == 0) {
        Fail("Unable to record binary.");
    }
    // With a limit of 100, a blob of 50 goes out at once and the open pack stays open.
    if (blob.Size() >= maximumPackBytes_ / 2) {
        BinaryPack own(sink_.AllocateNewBinaryPack());
        KivBinaryReference reference = own.Append(std::move(blob));
        sink_.DispatchBinary(std::move(own).ToBinaryObject());
        return reference;
    }
    if (!pack_ || pack_->Bytes() + blob.Size() > maximumPackBytes_) {
        FlushPack();
        pack_.emplace(sink_.AllocateNewBinaryPack());
    }
    return pack_->Append(std::move(blob));
}

void BinaryRecorder::FlushPack() {
    // Emptied before the dispatch, so a sink that throws is not given the same pack twice.
    if (std::optional<BinaryPack> pack = std::exchange(pack_, std::nullopt)) {
        sink_.DispatchBinary(std::move(*pack).ToBinaryObject());
    }
}

}  // namespace Vorn
