#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <cpprest/details/basic_types.h>

namespace Vorn {

/// A sync request as the UTF-8 text of its record's `toJson().serialize()`, built an item at a time.
///
/// A dispatcher that only writes its requests down takes them this way. A run then frees each item's record
/// as soon as it has been measured, while it is still in the cache, instead of keeping every record until its
/// request is closed: for a directory, that is the whole run. For 50,000 parts the records took about 700 MB,
/// and their text takes 112 MB.
class SyncRequestText {
public:
    /// The lists of a request, in the order of their keys.
    enum List : std::size_t {
        AssetsToInsert,
        AssetsToModify,
        AssetsToRemove,
        RelationshipsToInsert,
        RelationshipsToModify,
        RelationshipsToRemove,
        SchemasToInsert,
        kListCount
    };

    /// `item` is the text of the item's record.
    void Add(List list, std::string_view item);
    void SetRoot(const utility::string_t& id);

    std::size_t Count(List list) const { return counts_[list]; }
    /// The bytes of the whole request.
    std::size_t Size() const;
    /// Appends the text of the whole request.
    void AppendTo(std::string& text) const;

private:
    /// Each list in pieces of about a megabyte. One text that grew by doubling would be copied each time, and
    /// then fault in all its fresh memory again.
    std::array<std::vector<std::string>, kListCount> items_;
    std::array<std::size_t, kListCount> counts_{};
    /// A JSON string, or empty when the request has no root.
    std::string root_;
};

}  // namespace Vorn
