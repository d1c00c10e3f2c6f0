#include "host/kiv_util/PayloadRelationships.h"

namespace Vorn {
namespace {

using web::json::value;

/// What lies at the end of the keys; null when one of them is missing.
template <class... Keys>
const value& At(const value& json, const utility::string_t& key, const Keys&... keys) {
    static const value kNull;
    const value& member = json.has_field(key) ? json.at(key) : kNull;
    if constexpr (sizeof...(keys) == 0) {
        return member;
    } else {
        return At(member, keys...);
    }
}

template <class... Keys>
const web::json::array& ListAt(const value& json, const Keys&... keys) {
    static const value kEmpty = value::array();
    const value& list = At(json, keys...);
    return (list.is_null() ? kEmpty : list).as_array();
}

}  // namespace

PayloadRelationships::PayloadRelationships(const value& payload) {
    for (const value& entry : payload.as_array()) {
        for (const value& request : ListAt(entry, _XPLATSTR("relationships"), _XPLATSTR("remove"))) {
            RemoveRelationship(request);
        }
        for (const value& request : ListAt(entry, _XPLATSTR("relationships"), _XPLATSTR("insert"))) {
            InsertRelationship(request);
        }
        for (const value& request : ListAt(entry, _XPLATSTR("assets"), _XPLATSTR("remove"))) {
            RemoveAsset(request);
        }
    }
}

void PayloadRelationships::AppendOutgoing(const KivCustomId& from,
                                          std::vector<KivTestUtil::OutgoingRelationship>& list) const {
    if (const auto node = nodes_.find(from.Id()); node != nodes_.end()) {
        for (const auto& [to, edge] : node->second.outgoing) {
            list.push_back({from, KivCustomId(IdFromKiv_t{}, to), edge.componentKey});
        }
    }
}

void PayloadRelationships::InsertRelationship(const value& request) {
    const Id& from = At(request, _XPLATSTR("from"), _XPLATSTR("asset"), _XPLATSTR("id")).as_string();
    const Id& to = At(request, _XPLATSTR("to"), _XPLATSTR("asset"), _XPLATSTR("id")).as_string();
    Edge edge{.type = At(request, _XPLATSTR("type")).as_string()};
    if (const value& components = At(request, _XPLATSTR("components"), _XPLATSTR("insert"));
        components.size() != 0) {
        edge.componentKey = components.as_object().begin()->first;
    }
    nodes_[from].outgoing[to] = std::move(edge);
    nodes_[to].incoming.insert(from);
}

void PayloadRelationships::RemoveRelationship(const value& request) {
    const utility::string_t separator = KivTestUtil::kRelationshipIdSeparator;
    const Id& id = At(request, _XPLATSTR("id")).as_string();
    if (const auto split = id.find(separator); split != Id::npos) {
        const Id from = id.substr(0, split);
        const Id to = id.substr(split + separator.size());
        nodes_[from].outgoing.erase(to);
        nodes_[to].incoming.erase(from);
    }
}

void PayloadRelationships::RemoveAsset(const value& request) {
    std::set<utility::string_t> cascadingTypes;
    for (const value& rule : ListAt(request, _XPLATSTR("removeRelationships"))) {
        if (At(rule, _XPLATSTR("removeAssets")) == value::boolean(true)) {
            cascadingTypes.insert(At(rule, _XPLATSTR("type")).as_string());
        }
    }

    std::vector<Id> doomed{At(request, _XPLATSTR("id")).as_string()};
    while (!doomed.empty()) {
        const auto removed = nodes_.extract(doomed.back());
        doomed.pop_back();
        if (!removed) {
            continue;
        }
        for (const Id& from : removed.mapped().incoming) {
            nodes_[from].outgoing.erase(removed.key());
        }
        for (const auto& [to, edge] : removed.mapped().outgoing) {
            nodes_[to].incoming.erase(removed.key());
            if (cascadingTypes.contains(edge.type)) {
                doomed.push_back(to);
            }
        }
    }
}

}  // namespace Vorn
