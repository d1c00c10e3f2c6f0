#pragma once

#include <map>
#include <optional>
#include <span>
#include <vector>

#include "host/api/SceneObjects.h"
#include "host/kiv_util/KivCustomId.h"

namespace Vorn {

/// Remembers which design asset holds the type properties of each group.
class GroupCollector {
public:
    void AddIGroupWithProperties(const IGroup& group, KivCustomId designId) {
        designIds_.insert_or_assign(group.Id(), std::move(designId));
    }

    /// Empty unless the instance's type group has been added.
    std::optional<KivCustomId> FindDesignAssetForTypeProperties(const IInstance& instance) const {
        const auto found = designIds_.find(instance.TypeGroupId());
        return found == designIds_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    std::map<UTF8String, KivCustomId> designIds_;
};

/// Holds the children of a geometric set for the asset writer. It borrows them until
/// `RemoveGeometricSetData`.
class GeometricSetCollector {
public:
    struct Child {
        const IGeometry* geometry;
        /// Where the bytes of a body or mesh were recorded.
        std::optional<KivBinaryReference> reference;
    };

    void AddGeometricSetChild(const IGeometricSet& set, const IGeometry& child,
                              std::optional<KivBinaryReference> reference = std::nullopt) {
        children_[set.Id()].push_back({&child, std::move(reference)});
    }

    std::span<const Child> Children(const IGeometricSet& set) const {
        const auto found = children_.find(set.Id());
        return found == children_.end() ? std::span<const Child>() : found->second;
    }

    void RemoveGeometricSetData(const IGeometricSet& set) { children_.erase(set.Id()); }

private:
    std::map<UTF8String, std::vector<Child>> children_;
};

}  // namespace Vorn
