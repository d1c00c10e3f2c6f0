#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "client/model/GetAssetsClosureRequest.h"
#include "client/model/GetAssetsClosureResponse.h"
#include "host/kiv_util/KivCustomId.h"
#include "host/kiv_util/Schemas.h"

// Compares the relationships that assets should have with those that the exchange holds. A relationship is
// known by its two ends alone: one that exists and is wanted is left as it is, whatever its type and
// components.

namespace Vorn {

enum class RelationshipComponentKind : std::uint32_t { SubAsset = 0, Type = 1, ModelStructure = 2 };

/// A relationship that an asset should have.
struct RelationshipKey {
    KivUtil::Schemas::Name type;
    KivCustomId from;
    KivCustomId to;
    std::optional<RelationshipComponentKind> componentKind;

    const KivCustomId& From() const { return from; }
    const KivCustomId& To() const { return to; }
};

/// A relationship that the exchange holds.
struct ClosureRelationship {
    KivCustomId from;
    KivCustomId to;
    KivCustomId id;
    /// The smallest key of its components, if it has any.
    std::optional<utility::string_t> componentKey;

    const KivCustomId& From() const { return from; }
    const KivCustomId& To() const { return to; }
};

/// Orders relationships of either sort by their ends, so a set keeps the first that it is given for a pair of
/// assets.
struct RelationshipKeyLess {
    using is_transparent = void;

    bool operator()(const auto& left, const auto& right) const {
        return std::tie(left.From(), left.To()) < std::tie(right.From(), right.To());
    }
};

using RelationshipKeySet = std::set<RelationshipKey, RelationshipKeyLess>;
using KnownRelationships = std::set<ClosureRelationship, RelationshipKeyLess>;

/// Does nothing when `known` already has a relationship between the two.
void AppendClosureRelationship(KnownRelationships& known, KivCustomId from, KivCustomId to, KivCustomId id,
                               std::optional<utility::string_t> componentKey);

struct ClosureResults {
    std::vector<RelationshipKey> toCreate;
    std::vector<KivCustomId> toRemove;
};

class KivRelationshipClosureReader;

/// Gathers the results of all the comparisons of a run. Any thread may call.
class KivRelationshipClosureProcessor : public std::enable_shared_from_this<KivRelationshipClosureProcessor> {
public:
    /// Null without start ids. The assets of `keepTypeReferenceIds` keep their type references for the rest
    /// of the run, wanted or not.
    std::shared_ptr<KivRelationshipClosureReader> MakeReader(std::vector<KivCustomId> startIds,
                                                             RelationshipKeySet keys,
                                                             std::set<KivCustomId> keepTypeReferenceIds);

    /// The results that have arrived since the last call.
    ClosureResults TakeResults();
    /// Until every reader has finished, or the processor is cancelled.
    void WaitUntilDone();
    /// Whether no comparison is open, lost, or still to be taken.
    bool IsSettled() const;

private:
    friend class KivRelationshipClosureReader;

    void Begin(std::set<KivCustomId> keepTypeReferenceIds);
    void Complete(const std::vector<KivCustomId>& startIds, RelationshipKeySet keys,
                  const KnownRelationships& known);
    /// For good: a reader has failed, so its results will never come.
    void Cancel();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ClosureResults results_;
    std::set<KivCustomId> keepTypeReferenceIds_;
    std::uint64_t pending_ = 0;
    bool cancelled_ = false;
};

std::shared_ptr<KivRelationshipClosureProcessor> MakeRelationshipClosureProcessor();

/// One comparison, for a few start assets. It finishes with its last page or with `ReplaceKnownIds`. It fails
/// when destroyed before that, or when a page gives a cursor that it has had already, and a failure cancels
/// the processor. One thread at a time may call.
class KivRelationshipClosureReader {
public:
    KivRelationshipClosureReader(std::shared_ptr<KivRelationshipClosureProcessor> processor,
                                 std::vector<KivCustomId> startIds, RelationshipKeySet keys,
                                 std::set<KivCustomId> keepTypeReferenceIds);
    KivRelationshipClosureReader(const KivRelationshipClosureReader&) = delete;
    KivRelationshipClosureReader& operator=(const KivRelationshipClosureReader&) = delete;
    ~KivRelationshipClosureReader();

    const std::vector<KivCustomId>& StartIds() const { return startIds_; }

    /// For the first page.
    std::shared_ptr<model::GetAssetsClosureRequest> Request() const;
    /// What a page should include beyond the relationships: nothing.
    static std::vector<utility::string_t> Include() { return {}; }
    const utility::string_t& Cursor() const { return cursor_; }
    bool HasMorePages() const { return !cursor_.empty(); }
    /// Passes over entries that lack an end or an id. False when the page gives a cursor that came before:
    /// the pages would come round without end, so the comparison has failed, and no page is to follow.
    [[nodiscard]] bool ReadPage(const model::GetAssetsClosureResponse& page);

    /// Answers the comparison without pages.
    void ReplaceKnownIds(KnownRelationships known);

private:
    void Finish();
    void Abandon();

    std::shared_ptr<KivRelationshipClosureProcessor> processor_;
    std::vector<KivCustomId> startIds_;
    RelationshipKeySet keys_;
    KnownRelationships known_;
    utility::string_t cursor_;
    std::unordered_set<utility::string_t> cursorsHad_;
    /// Finished or failed: the processor has been told.
    bool done_ = false;
};

}  // namespace Vorn
