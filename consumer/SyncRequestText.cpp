/*
 * Collects the JSON text of a sync request, list by list, and joins it on demand. Add puts items
 * and their commas into pieces of memory, one row of pieces per list, and SetRoot keeps the root
 * as finished JSON; AppendTo writes keys and brackets round them. Size adds up the same parts
 * without joining them, so the two must stay in step.
 */
#include "consumer/SyncRequestText.h"

#include <algorithm>
#include <utility>

#include "client/runtime/ModelBase.h"
#include "host/kiv_util/KivStringUtil.h"

namespace Vorn {

namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::string_view kRootKey = R"(,"root":)";

}  // namespace

void SyncRequestText::Add(List list, std::string_view item) {
    const auto index = static_cast<std::size_t>(list);
    std::vector<std::string>& pieces = items_[index];
    const std::size_t bytes = item.size() + 1;
    // Opens a new piece when the item and a comma do not fit the spare capacity, so that a piece
    // fills up without being reallocated. An item of 2,000,000 bytes is over the usual piece and
    // has 2,000,001 reserved.
    if (pieces.empty() || pieces.back().capacity() - pieces.back().size() < bytes) {
        pieces.emplace_back().reserve(std::max(kPieceBytes, bytes));
    }
    // The list's count, not the piece, decides on the comma: the first item of a second piece
    // still needs one, as AppendTo joins pieces without separators.
    if (counts_[index]++ != 0) {
        pieces.back() += ',';
    }
    pieces.back() += item;
}

std::size_t SyncRequestText::Size() const {
    // The keys and brackets, from the one place that writes them.
    static const std::size_t kEmptyRequestBytes = [] {
        std::string empty;
        SyncRequestText().AppendTo(empty);
        return empty.size();
    }();
    std::size_t size = kEmptyRequestBytes + (root_.empty() ? 0 : kRootKey.size() + root_.size());
    for (const std::vector<std::string>& pieces : items_) {
        for (const std::string& piece : pieces) {
            size += piece.size();
        }
    }
    return size;
}

void SyncRequestText::SetRoot(const utility::string_t& id) {
    utility::string_t text;
    norvane::kiv::client::model::ModelBase::appendJson(text, id);
    root_ = KivStringUtil::ToString(std::move(text));
}

void SyncRequestText::AppendTo(std::string& text) const {
    using enum List;
    const auto list = [&](const char* prefix, List which) {
        text.append(prefix).append(1, '[');
        for (const std::string& piece : items_[static_cast<std::size_t>(which)]) {
            text += piece;
        }
        text.append(1, ']');
    };
    list(R"({"assets":{"insert":)", AssetsToInsert);
    list(R"(,"modify":)", AssetsToModify);
    list(R"(,"remove":)", AssetsToRemove);
    list(R"(},"relationships":{"insert":)", RelationshipsToInsert);
    list(R"(,"modify":)", RelationshipsToModify);
    list(R"(,"remove":)", RelationshipsToRemove);
    text.append(1, '}');
    if (!root_.empty()) {
        text.append(kRootKey).append(root_);
    }
    list(R"(,"schemas":{"insert":)", SchemasToInsert);
    text.append("}}");
}

// Goes through the list numbers from 0 to kListCount - 1; a missing list counts 0.
SyncRequestText::Counts CountsOf(const model::FulfillmentSyncRequest& request) {
    SyncRequestText::Counts counts{};
    [&]<std::size_t... index>(std::index_sequence<index...>) {
        ((counts[index] = [](const auto* list) { return list ? list->size() : 0; }(
                              ListIn<static_cast<SyncRequestText::List>(index)>(request))),
         ...);
    }
    (std::make_index_sequence<SyncRequestText::kListCount>());
    return counts;
}

}  // namespace Vorn
