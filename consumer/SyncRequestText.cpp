#include "consumer/SyncRequestText.h"

#include <utility>

#include "client/runtime/ModelBase.h"
#include "host/kiv_util/KivStringUtil.h"

namespace Vorn {

void SyncRequestText::Add(List list, std::string_view item) {
    if (counts_[list]++ != 0) {
        items_[list] += ',';
    }
    items_[list] += item;
}

void SyncRequestText::SetRoot(const utility::string_t& id) {
    utility::string_t text;
    norvane::kiv::client::model::ModelBase::appendJson(text, id);
    root_ = KivStringUtil::ToString(std::move(text));
}

void SyncRequestText::AppendTo(std::string& text) const {
    const auto list = [&](const char* prefix, List which) {
        text.append(prefix).append(1, '[').append(items_[which]).append(1, ']');
    };
    list(R"({"assets":{"insert":)", AssetsToInsert);
    list(R"(,"modify":)", AssetsToModify);
    list(R"(,"remove":)", AssetsToRemove);
    list(R"(},"relationships":{"insert":)", RelationshipsToInsert);
    list(R"(,"modify":)", RelationshipsToModify);
    list(R"(,"remove":)", RelationshipsToRemove);
    if (!root_.empty()) {
        text.append(R"(},"root":)").append(root_);
    } else {
        text.append(1, '}');
    }
    list(R"(,"schemas":{"insert":)", SchemasToInsert);
    text.append("}}");
}

}  // namespace Vorn
