#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Vorn {

using Position = std::array<double, 3>;

/// A 4 x 4 matrix, row by row.
using Transform = std::array<double, 16>;
inline constexpr Transform kIdentityTransform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct MeshShape {
    std::vector<std::array<float, 3>> vertices;
    /// Indices of vertices.
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

struct BrepShape {
    std::vector<Position> vertices;
    /// Indices of vertices.
    std::vector<std::array<std::uint32_t, 2>> edges;
    /// For each face, the indices of the edges around it.
    std::vector<std::vector<std::uint32_t>> faces;
};

struct CurveShape {
    std::uint32_t degree = 1;
    std::vector<Position> controlPoints;
};

struct Appearance {
    /// Red, green and blue, each from 0 to 1.
    std::array<double, 3> colour{};
    double opacity = 1;
};

}  // namespace Vorn
