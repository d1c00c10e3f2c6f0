#pragma once

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include <cpprest/json.h>

#include "host/kiv_util/KivTestUtil.h"

namespace Vorn {

/// The relationships that are left after a payload's entries are applied as the service applies fulfillments.
class PayloadRelationships {
public:
    /// Throws `web::json::json_exception` for what is no payload.
    explicit PayloadRelationships(const web::json::value& payload);

    void AppendOutgoing(const KivCustomId& from, std::vector<KivTestUtil::OutgoingRelationship>& list) const;

private:
    using Id = utility::string_t;

    struct Edge {
        utility::string_t type;
        std::optional<utility::string_t> componentKey;
    };

    struct Node {
        std::map<Id, Edge> outgoing;
        std::set<Id> incoming;
    };

    void InsertRelationship(const web::json::value& request);
    void RemoveRelationship(const web::json::value& request);
    void RemoveAsset(const web::json::value& request);

    std::unordered_map<Id, Node> nodes_;
};

}  // namespace Vorn
