/*
 * Packs the shapes of meshes, bodies and curves into blobs that begin with a four-letter tag.
 * Serialize sends the same values through the Write overloads twice, first to add up the size and
 * then to copy the bytes.
 */
#include "host/kiv_util/KivProtoUtil.h"

#include <bit>
#include <span>
#include <type_traits>

namespace Vorn::KivProtoUtil {
namespace {

static_assert(std::endian::native == std::endian::little, "values are written as they lie in memory");

using Bytes = std::span<const std::uint8_t>;
using Tag = std::array<char, 4>;

// Copies the object's memory as it is, so a type passed here must have no padding and hold no
// pointers.
template <class Sink, class Value>
requires std::is_trivially_copyable_v<Value>
void Write(Sink& sink, const Value& value) {
    sink(Bytes(reinterpret_cast<const std::uint8_t*>(&value), sizeof value));
}

template <class Sink, class Element>
void Write(Sink& sink, const std::vector<Element>& list) {
    // Counts elements, not bytes. Flat elements follow in one piece; others are written one by one
    // with their own length, so a face of three u32 takes 8 + 12 = 20 bytes.
    Write(sink, std::uint64_t{list.size()});
    if constexpr (std::is_trivially_copyable_v<Element>) {
        sink(Bytes(reinterpret_cast<const std::uint8_t*>(list.data()), list.size() * sizeof(Element)));
    } else {
        for (const Element& element : list) {
            Write(sink, element);
        }
    }
}

/// Measures first, because a blob is held until its pack is closed and should have no room to spare.
template <class... Values>
Blob Serialize(const Values&... values) {
    std::size_t size = 0;
    auto measure = [&](Bytes piece) { size += piece.size(); };
    (Write(measure, values), ...);

    std::vector<std::uint8_t> bytes(size);
    // Keeps its place in end between pieces, which works because Write takes the sink by
    // reference; a copy would start again at the front.
    auto append = [end = bytes.begin()](Bytes piece) mutable { end = std::ranges::copy(piece, end).out; };
    (Write(append, values), ...);
    return Blob(std::move(bytes));
}

}  // namespace

Blob SerializeVornPolygonMesh(const KivExchangeData& /*exchange*/, const IPolygonMesh& mesh) {
    const MeshShape& shape = mesh.Shape();
    return Serialize(Tag{'K', 'M', 'S', 'H'}, shape.vertices, shape.triangles);
}

Blob SerializeVornBrepBody(const KivExchangeData& /*exchange*/, const IBrep& body) {
    const BrepShape& shape = body.Shape();
    return Serialize(Tag{'K', 'B', 'R', 'P'}, shape.vertices, shape.edges, shape.faces);
}

Blob SerializeVornCurve(const ICurve& curve) {
    const CurveShape& shape = curve.Shape();
    // No bytes at all, not even the tag, so that the asset writer can tell from the size that
    // there is nothing to place.
    return shape.controlPoints.empty()
               ? Blob()
               : Serialize(Tag{'K', 'C', 'R', 'V'}, shape.degree, shape.controlPoints);
}

}  // namespace Vorn::KivProtoUtil
