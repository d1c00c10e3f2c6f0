#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "host/scene/Design.h"

namespace Vorn::Scene {

/// What one walk leaves for the next: enough of each object to tell whether it has changed.
class Snapshot {
public:
    struct Entry {
        SCOTypeEnum type = SCOTypeEnum::Unknown;
        /// A hash of all that the object's translation depends on: the object, its properties, the members of
        /// its sketches and, for a geometric set, its children.
        std::uint64_t fingerprint = 0;
        /// A hash of the id of an instance's type group.
        std::uint64_t typeGroup = 0;
        bool isInGeometricSet = false;
        /// The children and members of an assembly, a part or a sketch.
        IdSet contents;
    };

    Snapshot() = default;
    /// Throws `GeneralException` when two objects have one id.
    explicit Snapshot(const Design& design);

    /// Empty unless `text` is, whole and unchanged, what `Text` wrote.
    static std::optional<Snapshot> Parse(const UTF8String& text);
    /// A heading, a line for each object in the order of the ids, and a checksum. It depends on the design
    /// alone.
    UTF8String Text() const;

    const std::map<UTF8String, Entry>& Entries() const { return entries_; }
    /// Null for an unknown object.
    const Entry* Find(const UTF8String& id) const;

private:
    std::map<UTF8String, Entry> entries_;
};

}  // namespace Vorn::Scene
