#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <cpprest/streams.h>

#include "client/model/BinaryUploadFinishRequest.h"
#include "client/model/BinaryUploadRequest.h"
#include "client/model/BinaryUploadResponseItem.h"
#include "workflow/BinaryObject.h"
#include "workflow/BinaryUploadSettings.h"

// The books of the multi-part upload; UploadOperations.h has its requests.
//
// A binary waits in the queue until a batch is cut. The batch gets upload URLs, and a pass begins: each part
// that is not done is sent. When the last of them has settled the binary is finished or, if URLs expired,
// queued again for another pass. Any thread may call. The queue, the collector and each binary have a lock of
// their own, and no two are ever held together.

namespace Vorn {

class BinaryBatch;
class BinaryUploadQueue;

/// The offsets of the parts, followed by the size.
std::vector<std::uint64_t> SplitIntoParts(std::uint64_t size, const BinaryUploadSettings& settings);

/// What all the uploads of a run share: the settings, the progress, and the binaries to report as finished.
class FinishedBinaryCollector {
public:
    explicit FinishedBinaryCollector(const BinaryUploadSettings& settings);

    const BinaryUploadSettings& Settings() const { return settings_; }

    /// That of the settings; but under the stress test URLs are born expired, until `EndStressTest`.
    std::chrono::seconds UrlLifetime() const {
        return std::chrono::seconds(isStressed_ ? -1 : settings_.UrlLifetimeSeconds);
    }
    void EndStressTest() { isStressed_ = false; }

    std::uint64_t DeliveredParts() const { return deliveredParts_; }
    void CountDeliveredPart() { ++deliveredParts_; }

    /// A finish request when one is due, else null.
    std::shared_ptr<model::BinaryUploadFinishRequest> Add(const BinaryObject& binary);
    /// For those not yet reported; null when there are none.
    std::shared_ptr<model::BinaryUploadFinishRequest> TakeFinishRequest();

private:
    std::shared_ptr<model::BinaryUploadFinishRequest> MakeFinishRequest();

    const BinaryUploadSettings settings_;
    std::atomic<bool> isStressed_;
    std::atomic<std::uint64_t> deliveredParts_ = 0;
    std::mutex mutex_;
    std::vector<std::shared_ptr<model::BinaryUploadFinishRequestItem>> finished_;
};

/// Of a part and, as the smallest among its parts, of a binary.
enum class PartStatus : std::uint32_t { Pending = 0, Expired = 1, Done = 2 };

/// One binary and the state of its upload. Its queue must outlive every task that holds it.
class MultiPartBinaryUploadData : public std::enable_shared_from_this<MultiPartBinaryUploadData> {
public:
    MultiPartBinaryUploadData(BinaryObject object, BinaryUploadQueue& queue);

    /// Its revision changes with `RefreshUploadUrls`.
    const BinaryObject& Object() const { return object_; }
    std::size_t PartCount() const { return offsets_.size() - 1; }
    std::size_t PartSize(std::size_t part) const { return offsets_.at(part + 1) - offsets_.at(part); }
    /// Reads the binary's own buffer, so it must not outlive this.
    Concurrency::streams::istream PartStream(std::size_t part) const;

    /// Throws `GeneralException` unless the item has one URL for each part.
    void CheckUploadUrls(const model::BinaryUploadResponseItem& item) const;
    /// Begins a pass with the item's revision and URLs, which it takes. Returns the parts to send.
    std::vector<std::size_t> RefreshUploadUrls(model::BinaryUploadResponseItem& item);
    utility::string_t UploadUrl(std::size_t part) const;

    void NotePutSent();
    /// Settles a pending part and returns the binary's status. Only the caller that ends the pass sees
    /// anything but `Pending`.
    PartStatus UpdatePartStatus(std::size_t part, PartStatus status);

    /// Whether passes are left. An expired pass counts only if storage was tried and took no part of any
    /// binary meanwhile, so a slow upload may need any number of them.
    bool CanRetry() const;
    /// A batch when one is due, else null.
    std::shared_ptr<BinaryBatch> Requeue();
    /// A finish request when one is due, else null.
    std::shared_ptr<model::BinaryUploadFinishRequest> MarkFinished();

private:
    BinaryObject object_;
    BinaryUploadQueue& queue_;
    const std::vector<std::uint64_t> offsets_;

    mutable std::mutex mutex_;
    std::vector<utility::string_t> urls_;
    std::vector<PartStatus> statuses_;
    std::uint64_t attempts_ = 0;
    std::uint64_t deliveredBeforePass_ = 0;
    bool putSentInPass_ = false;
};

/// The binaries of one request for upload URLs, in the order of its items and of the answer's.
class BinaryBatch {
public:
    using List = std::vector<std::shared_ptr<MultiPartBinaryUploadData>>;

    BinaryBatch(List binaries, const FinishedBinaryCollector& collector)
        : binaries_(std::move(binaries)), collector_(collector) {}

    const List& Binaries() const { return binaries_; }
    const FinishedBinaryCollector& Collector() const { return collector_; }
    std::shared_ptr<model::BinaryUploadRequest> MakeUploadRequest() const;

private:
    List binaries_;
    const FinishedBinaryCollector& collector_;
};

/// Cuts binaries into batches. Each call gives a batch when one is due, else null.
class BinaryUploadQueue {
public:
    explicit BinaryUploadQueue(const BinaryUploadSettings& settings) : collector_(settings) {}

    std::shared_ptr<BinaryBatch> Add(BinaryObject object);
    std::shared_ptr<BinaryBatch> Add(std::shared_ptr<MultiPartBinaryUploadData> binary);
    /// From now on a batch is due as soon as one binary waits.
    std::shared_ptr<BinaryBatch> FlushBatch();

    FinishedBinaryCollector& Collector() { return collector_; }
    std::shared_ptr<model::BinaryUploadFinishRequest> TakeFinishRequest() {
        return collector_.TakeFinishRequest();
    }

private:
    std::shared_ptr<BinaryBatch> CutBatch();

    FinishedBinaryCollector collector_;
    std::mutex mutex_;
    BinaryBatch::List pending_;
    bool flushRequested_ = false;
};

}  // namespace Vorn
