#pragma once

#include <cstdint>
#include <vector>

#include "host/api/SceneObjects.h"

namespace Vorn {

enum class StyleKind : std::uint32_t {
    /// The object itself uses the style.
    Direct = 0,
    /// Only a face, edge or patch of it does.
    Indirect = 1,
};

struct ObjectStyle {
    UTF8String id;
    StyleKind kind;
};

/// Each style once: the direct ones in the order of their ids, then the indirect ones likewise.
std::vector<ObjectStyle> CollectObjectStyles(const IObject& object);

}  // namespace Vorn
