#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "host/kiv_util/KivTestUtil.h"

namespace Vorn {

/// The relationships that are left after a payload's entries are applied as the service applies fulfillments.
///
/// The file is read as a stream of JSON, without building it into values, so that only the relationships take
/// memory, however long the payload has grown.
class PayloadRelationships {
public:
    /// How much of the file is read at a time.
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 18;

    /// Throws `std::system_error` for a file that cannot be opened or read, with the system's reason, and
    /// `web::json::json_exception` for one that is no payload.
    explicit PayloadRelationships(const std::filesystem::path& payload,
                                  std::size_t bufferBytes = kBufferBytes);
    /// Of a file that the caller has open, read from its start.
    explicit PayloadRelationships(std::FILE* payload, std::size_t bufferBytes = kBufferBytes);

    void AppendOutgoing(const KivCustomId& from, std::vector<KivTestUtil::OutgoingRelationship>& list) const;

private:
    friend class PayloadReader;

    using Id = utility::string_t;

    /// What an entry asks of relationships: applied in this order, removes, inserts, then asset removes.
    struct Changes {
        struct Insert {
            Id from;
            Id to;
            utility::string_t type;
            std::optional<utility::string_t> componentKey;
        };
        struct AssetRemove {
            Id id;
            /// The relationship types whose removal removes the assets they lead to.
            std::set<utility::string_t> cascadingTypes;
        };

        std::vector<Id> relationshipRemoves;
        std::vector<Insert> relationshipInserts;
        std::vector<AssetRemove> assetRemoves;
    };

    void Apply(const Changes& changes);

    struct Edge {
        utility::string_t type;
        std::optional<utility::string_t> componentKey;
    };

    struct Node {
        std::map<Id, Edge> outgoing;
        std::set<Id> incoming;
    };

    void RemoveRelationship(const Id& id);
    void RemoveAsset(const Changes::AssetRemove& request);

    std::unordered_map<Id, Node> nodes_;
};

}  // namespace Vorn
