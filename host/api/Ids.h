#pragma once

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "host/api/Strings.h"

namespace Vorn {

/// Ids in the order in which they were added.
template <class Id>
class BasicIdSet {
public:
    BasicIdSet() = default;
    BasicIdSet(std::initializer_list<Id> ids) : ids_(ids) {}

    std::size_t Size() const { return ids_.size(); }
    const Id& At(std::size_t index) const { return ids_.at(index); }
    auto begin() const { return ids_.begin(); }
    auto end() const { return ids_.end(); }

    void Append(const BasicIdSet& other) { ids_.insert(ids_.end(), other.begin(), other.end()); }
    void AddWithoutUniquenessCheck(Id id) { ids_.push_back(std::move(id)); }
    /// Searches the whole set, so it is for small ones.
    void AddWithUniquenessCheck(Id id) {
        if (!Contains(id)) {
            ids_.push_back(std::move(id));
        }
    }
    bool Contains(const Id& id) const { return std::ranges::find(ids_, id) != ids_.end(); }

private:
    std::vector<Id> ids_;
};

using IdSet = BasicIdSet<UTF8String>;
using IdSetSet = BasicIdSet<IdSet>;
/// The ids of the properties that are the values of a property set.
using ValueIdSet = IdSet;

/// The id of an object in a role that the derived type names.
class TypesafeId {
public:
    explicit TypesafeId(UTF8String id) : id_(std::move(id)) {}
    const UTF8String& Id() const { return id_; }

private:
    UTF8String id_;
};

template <class Parent>
struct ChildIdOf : TypesafeId {
    using TypesafeId::TypesafeId;
};

}  // namespace Vorn
