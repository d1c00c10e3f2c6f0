#pragma once

#include <cstddef>

#include "host/scene/Design.h"

namespace sample {

inline constexpr int kLastRevision = 4;

struct Recipe {
    std::size_t parts = 100;
    std::size_t meshBytes = 1'000;
    /// 1: the first version.
    /// 2: every tenth part is reshaped, renamed, restyled, removed or joined by a new one.
    /// 3: as 2, with every instance moved.
    /// 4: as 3, less a style that nothing uses.
    int revision = 1;
};

/// So many parts, each with an instance and a mesh, and a few of everything else. It depends on the recipe
/// alone.
Vorn::Scene::Design MakeDesign(const Recipe& recipe);

}  // namespace sample
