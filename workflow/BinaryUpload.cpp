#include "workflow/BinaryUpload.h"

#include <algorithm>
#include <utility>

#include <cpprest/rawptrstream.h>

#include "host/kiv_util/KivTestUtil.h"

namespace Vorn {

std::vector<std::uint64_t> SplitIntoParts(std::uint64_t size, const BinaryUploadSettings& settings) {
    const std::uint64_t parts =
        std::clamp<std::uint64_t>(size / settings.MinimumPartBytes, 1, settings.MaximumParts);
    const std::uint64_t step = (size + parts - 1) / parts;
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t offset = 0; offset < size; offset += step) {
        offsets.push_back(offset);
    }
    offsets.push_back(size);
    return offsets;
}

FinishedBinaryCollector::FinishedBinaryCollector(const BinaryUploadSettings& settings)
    : settings_(settings), isStressed_(KivTestUtil::StressTestIsEnabled()) {}

std::shared_ptr<model::BinaryUploadFinishRequest> FinishedBinaryCollector::Add(const BinaryObject& binary) {
    auto item = std::make_shared<model::BinaryUploadFinishRequestItem>();
    item->setId(binary.CustomId().Id());
    item->setRevisionId(binary.Revision());

    const std::lock_guard lock(mutex_);
    finished_.push_back(std::move(item));
    return finished_.size() < settings_.FinishBatchSize ? nullptr : MakeFinishRequest();
}

std::shared_ptr<model::BinaryUploadFinishRequest> FinishedBinaryCollector::TakeFinishRequest() {
    const std::lock_guard lock(mutex_);
    return finished_.empty() ? nullptr : MakeFinishRequest();
}

std::shared_ptr<model::BinaryUploadFinishRequest> FinishedBinaryCollector::MakeFinishRequest() {
    auto request = std::make_shared<model::BinaryUploadFinishRequest>();
    request->setBinaries(std::exchange(finished_, {}));
    return request;
}

MultiPartBinaryUploadData::MultiPartBinaryUploadData(BinaryObject object, BinaryUploadQueue& queue)
    : object_(std::move(object)),
      queue_(queue),
      offsets_(SplitIntoParts(object_.Size(), queue.Collector().Settings())),
      statuses_(PartCount(), PartStatus::Pending) {}

Concurrency::streams::istream MultiPartBinaryUploadData::PartStream(std::size_t part) const {
    if (part >= PartCount()) {
        Fail("Binary access out of bounds");
    }
    return Concurrency::streams::rawptr_stream<std::uint8_t>::open_istream(object_.Buffer() + offsets_[part],
                                                                           PartSize(part));
}

void MultiPartBinaryUploadData::CheckUploadUrls(const model::BinaryUploadResponseItem& item) const {
    if (item.getUploadUrls().size() != PartCount()) {
        Fail("Re-attempting multi-part upload with improper number of URLs for number of upload parts");
    }
}

std::vector<std::size_t> MultiPartBinaryUploadData::RefreshUploadUrls(model::BinaryUploadResponseItem& item) {
    CheckUploadUrls(item);
    const std::lock_guard lock(mutex_);
    object_.SetRevision(item.getRevisionId());
    urls_ = std::move(item.getUploadUrls());
    deliveredBeforePass_ = queue_.Collector().DeliveredParts();
    putSentInPass_ = false;

    std::vector<std::size_t> due;
    for (std::size_t part = 0; part < PartCount(); ++part) {
        if (statuses_[part] != PartStatus::Done) {
            statuses_[part] = PartStatus::Pending;
            due.push_back(part);
        }
    }
    return due;
}

utility::string_t MultiPartBinaryUploadData::UploadUrl(std::size_t part) const {
    const std::lock_guard lock(mutex_);
    return urls_.at(part);
}

void MultiPartBinaryUploadData::NotePutSent() {
    const std::lock_guard lock(mutex_);
    putSentInPass_ = true;
}

PartStatus MultiPartBinaryUploadData::UpdatePartStatus(std::size_t part, PartStatus status) {
    FinishedBinaryCollector& collector = queue_.Collector();
    const std::lock_guard lock(mutex_);
    if (statuses_.at(part) != PartStatus::Pending) {
        Fail("Upating status of already completed binary part");
    }
    statuses_[part] = status;
    if (status == PartStatus::Done) {
        collector.CountDeliveredPart();
    }

    const PartStatus overall = std::ranges::min(statuses_);
    if (overall == PartStatus::Expired && putSentInPass_ &&
        collector.DeliveredParts() == deliveredBeforePass_) {
        ++attempts_;
    }
    return overall;
}

bool MultiPartBinaryUploadData::CanRetry() const {
    const std::lock_guard lock(mutex_);
    return attempts_ < queue_.Collector().Settings().MaximumAttempts;
}

std::shared_ptr<BinaryBatch> MultiPartBinaryUploadData::Requeue() {
    queue_.Collector().EndStressTest();
    return queue_.Add(shared_from_this());
}

std::shared_ptr<model::BinaryUploadFinishRequest> MultiPartBinaryUploadData::MarkFinished() {
    return queue_.Collector().Add(object_);
}

std::shared_ptr<model::BinaryUploadRequest> BinaryBatch::MakeUploadRequest() const {
    std::vector<std::shared_ptr<model::BinaryUploadRequestItem>> items;
    for (const auto& binary : binaries_) {
        const BinaryObject& object = binary->Object();
        auto& item = *items.emplace_back(std::make_shared<model::BinaryUploadRequestItem>());
        item.setParts(static_cast<std::int32_t>(binary->PartCount()));
        item.setId(object.CustomId().Id());
        item.setIncludeUploadUrl(true);
        item.setType(object.TypeKey());
        if (!object.Revision().empty()) {
            item.setRevisionId(object.Revision());
        }
    }
    auto request = std::make_shared<model::BinaryUploadRequest>();
    request->setBinaries(std::move(items));
    return request;
}

std::shared_ptr<BinaryBatch> BinaryUploadQueue::Add(BinaryObject object) {
    return Add(std::make_shared<MultiPartBinaryUploadData>(std::move(object), *this));
}

std::shared_ptr<BinaryBatch> BinaryUploadQueue::Add(std::shared_ptr<MultiPartBinaryUploadData> binary) {
    const std::lock_guard lock(mutex_);
    pending_.push_back(std::move(binary));
    return CutBatch();
}

std::shared_ptr<BinaryBatch> BinaryUploadQueue::FlushBatch() {
    const std::lock_guard lock(mutex_);
    flushRequested_ = true;
    return CutBatch();
}

std::shared_ptr<BinaryBatch> BinaryUploadQueue::CutBatch() {
    if (pending_.size() < (flushRequested_ ? 1 : collector_.Settings().BatchSize)) {
        return nullptr;
    }
    return std::make_shared<BinaryBatch>(std::exchange(pending_, {}), collector_);
}

}  // namespace Vorn
