/*
 * Works out which relationships to create and which to remove for some start assets, by comparing
 * the wanted keys with what the service reports page by page. Each reader counts as pending in its
 * processor from construction until its last page, or an answer given without pages, lets it hand
 * over its findings. Results gather in the processor, under its lock, until they are taken. A
 * reader that fails cancels the processor and stays pending, so the run cannot pass for a settled
 * one.
 */
#include "workflow/RelationshipClosure.h"

#include <algorithm>
#include <utility>

#include "workflow/Fail.h"

namespace Vorn {
namespace {

/// Empty when the end names no asset.
utility::string_t AssetIdOfRelation(const std::shared_ptr<model::Relation>& end) {
    const auto asset = end ? end->getAsset() : nullptr;
    return asset ? asset->getId() : utility::string_t();
}

// The first key is the smallest only as long as the container is ordered by key. A relationship
// with several components is judged by this one key alone.
std::optional<utility::string_t> SmallestComponentKey(const model::RelationshipResponse& relationship) {
    const auto components = relationship.getComponents();
    const auto changeSet = components ? components->getData() : nullptr;
    if (!changeSet || changeSet->getInsert().empty()) {
        return std::nullopt;
    }
    return changeSet->getInsert().begin()->first;
}

}  // namespace

void AppendClosureRelationship(KnownRelationships& known, KivCustomId from, KivCustomId to, KivCustomId id,
                               std::optional<utility::string_t> componentKey) {
    known.insert({std::move(from), std::move(to), std::move(id), std::move(componentKey)});
}

std::shared_ptr<KivRelationshipClosureProcessor> MakeRelationshipClosureProcessor() {
    return std::make_shared<KivRelationshipClosureProcessor>();
}

std::shared_ptr<KivRelationshipClosureReader> KivRelationshipClosureProcessor::MakeReader(
    std::vector<KivCustomId> startIds, RelationshipKeySet keys, std::set<KivCustomId> keepTypeReferenceIds) {
    if (startIds.empty()) {
        return nullptr;
    }
    // The reader shares ownership, so the processor lives at least as long as its readers.
    // `shared_from_this` needs a processor that a shared pointer already owns, which
    // `MakeRelationshipClosureProcessor` provides.
    return std::make_shared<KivRelationshipClosureReader>(shared_from_this(), std::move(startIds),
                                                          std::move(keys), std::move(keepTypeReferenceIds));
}

ClosureResults KivRelationshipClosureProcessor::TakeResults() {
    const std::lock_guard lock(mutex_);
    // Empty lists are left behind, so each result is handed out once.
    return std::exchange(results_, {});
}

void KivRelationshipClosureProcessor::WaitUntilDone() {
    std::unique_lock lock(mutex_);
    // Cancellation ends the wait as well. To tell a complete run from a lost one, take the results
    // after the wait and then ask `IsSettled`.
    changed_.wait(lock, [&] { return pending_ == 0 || cancelled_; });
}

bool KivRelationshipClosureProcessor::IsSettled() const {
    const std::lock_guard lock(mutex_);
    // A reader that cancelled the processor stays pending.
    return pending_ == 0 && results_.toCreate.empty() && results_.toRemove.empty();
}

void KivRelationshipClosureProcessor::Begin(std::set<KivCustomId> keepTypeReferenceIds) {
    const std::lock_guard lock(mutex_);
    keepTypeReferenceIds_.merge(keepTypeReferenceIds);
    ++pending_;
}

void KivRelationshipClosureProcessor::Complete(const std::vector<KivCustomId>& startIds,
                                               RelationshipKeySet keys, const KnownRelationships& known) {
    // Suppose A is the only start asset, the keys are A-B and A-C, and the known ones are A-B, A-D
    // and X-Y. A-B drops out of the keys, A-D becomes unwanted and X-Y is passed over, which
    // leaves A-C to create. The pointers refer to elements of `known`, which does not change
    // during the call.
    std::vector<const ClosureRelationship*> unwanted;
    for (const ClosureRelationship& relationship : known) {
        if (const auto key = keys.find(relationship); key != keys.end()) {
            keys.erase(key);
        } else if (std::ranges::find(startIds, relationship.from) != startIds.end()) {
            // The keys say nothing of other assets, whose relationships the service may report as well.
            unwanted.push_back(&relationship);
        }
    }

    // The comparison above touches only the arguments and needs no lock. The results and
    // `keepTypeReferenceIds_` are shared between readers and do.
    const std::lock_guard lock(mutex_);
    while (!keys.empty()) {
        // Elements of a set are const in place, so the node is extracted to let its key be moved
        // out.
        results_.toCreate.push_back(std::move(keys.extract(keys.begin()).value()));
    }
    for (const ClosureRelationship* relationship : unwanted) {
        // A relationship without a component key compares unequal here, so it is never spared as a
        // type reference.
        const bool isTypeReference = relationship->componentKey == KivUtil::Schemas::Component::Type;
        if (!isTypeReference || !keepTypeReferenceIds_.contains(relationship->from)) {
            results_.toRemove.push_back(relationship->id);
        }
    }
    --pending_;
    changed_.notify_all();
}

void KivRelationshipClosureProcessor::Cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

KivRelationshipClosureReader::KivRelationshipClosureReader(
    std::shared_ptr<KivRelationshipClosureProcessor> processor, std::vector<KivCustomId> startIds,
    RelationshipKeySet keys, std::set<KivCustomId> keepTypeReferenceIds)
    : processor_(std::move(processor)), startIds_(std::move(startIds)), keys_(std::move(keys)) {
    if (!processor_) {
        Fail("Invalid relationship closure initialization");
    }
    // Registering comes last: a constructor that throws runs no destructor, so nothing would
    // cancel a count raised before the failure.
    processor_->Begin(std::move(keepTypeReferenceIds));
}

KivRelationshipClosureReader::~KivRelationshipClosureReader() {
    if (!done_) {
        processor_->Cancel();
    }
}

std::shared_ptr<model::GetAssetsClosureRequest> KivRelationshipClosureReader::Request() const {
    std::vector<std::shared_ptr<model::StartAsset>> assets;
    for (const KivCustomId& id : startIds_) {
        assets.emplace_back(std::make_shared<model::StartAsset>())->setAssetId(id.Id());
    }
    auto request = std::make_shared<model::GetAssetsClosureRequest>();
    request->setStartAssets(std::move(assets));
    return request;
}

bool KivRelationshipClosureReader::ReadPage(const model::GetAssetsClosureResponse& page) {
    const auto pagination = page.getPagination();
    // From here on `HasMorePages` speaks of the page after this one. A page without pagination is
    // the last.
    cursor_ = pagination ? pagination->getCursor() : utility::string_t();
    // `insert` reports whether the cursor is new: pages that give a, b and a again fail at the
    // third. The empty cursor of a last page is not recorded.
    if (HasMorePages() && !cursorsHad_.insert(cursor_).second) {
        Abandon();
        return false;
    }

    for (const auto& entry : page.getRelationships()) {
        if (!entry || !entry->idIsSet()) {
            continue;
        }
        KivCustomId from(IdFromKiv_t{}, AssetIdOfRelation(entry->getFrom()));
        KivCustomId to(IdFromKiv_t{}, AssetIdOfRelation(entry->getTo()));
        if (!from.Id().empty() && !to.Id().empty()) {
            AppendClosureRelationship(known_, std::move(from), std::move(to), {IdFromKiv_t{}, entry->getId()},
                                      SmallestComponentKey(*entry));
        }
    }

    if (!HasMorePages()) {
        Finish();
    }
    return true;
}

void KivRelationshipClosureReader::ReplaceKnownIds(KnownRelationships known) {
    known_ = std::move(known);
    // This has no effect on a reader that has already finished or failed.
    Finish();
}

void KivRelationshipClosureReader::Finish() {
    if (!done_) {
        // The keys are passed as a copy, which `Complete` uses up. `done_` is set only afterwards,
        // so if `Complete` throws, the destructor still cancels the processor and waiters are
        // released.
        processor_->Complete(startIds_, keys_, known_);
        done_ = true;
    }
}

void KivRelationshipClosureReader::Abandon() {
    // The pages read so far are not the whole closure, so nothing that they hold is handed on.
    cursor_.clear();
    // This keeps the destructor from cancelling again and turns a later `Finish` into a no-op.
    done_ = true;
    processor_->Cancel();
}

}  // namespace Vorn
