/*
 * Answers two questions about a scene object by visiting its content: which type it has, and which
 * other objects it refers to by id. The two visits treat a new kind of content differently, so
 * adding one means looking at both.
 */
#include "host/scene/Design.h"

#include "host/api/Overloaded.h"

namespace Vorn::Scene {
namespace {

// Takes the first set by value, so the object's own set is not changed.
IdSet Joined(IdSet first, const IdSet& second) {
    first.Append(second);
    return first;
}

}  // namespace

// There is no general case, so a kind of content without a line here fails to compile. `Auxiliary`
// alone brings its type along as data.
SCOTypeEnum TypeOf(const Object& object) {
    return std::visit(Overloaded{
                          [](const RenderStyle&) { return SCOTypeEnum::RenderStyle; },
                          [](const Auxiliary& auxiliary) { return auxiliary.type; },
                          [](const Point&) { return SCOTypeEnum::Point; },
                          [](const Curve&) { return SCOTypeEnum::Curve; },
                          [](const Brep&) { return SCOTypeEnum::Brep; },
                          [](const PolygonMesh&) { return SCOTypeEnum::PolygonMesh; },
                          [](const Sketch&) { return SCOTypeEnum::Sketch; },
                          [](const GeometricSet&) { return SCOTypeEnum::GeometricSet; },
                          [](const Group&) { return SCOTypeEnum::Group; },
                          [](const Part&) { return SCOTypeEnum::Part; },
                          [](const Instance&) { return SCOTypeEnum::Instance; },
                          [](const Assembly&) { return SCOTypeEnum::Assembly; },
                          [](const File&) { return SCOTypeEnum::File; },
                      },
                      object.content);
}

// Gives direct references only and does not follow them. A part with children 3 and 4 and member 7
// yields 3, 4 and 7.
IdSet ReferencesOf(const Object& object) {
    // The last case catches what has no line of its own, such as `Brep` or `Point`, and yields an
    // empty set. A new kind that holds ids would fall into it without an error, so it needs its
    // own line. All cases must return an `IdSet`, as `std::visit` demands one common type.
    return std::visit(
        Overloaded{
            [](const Sketch& sketch) { return Joined(sketch.curveIds, sketch.pointIds); },
            [](const GeometricSet& set) { return set.childIds; },
            [](const Group& group) { return group.memberIds; },
            [](const Part& part) { return Joined(part.childIds, part.memberIds); },
            [](const Instance& instance) { return IdSet{instance.childId}; },
            [](const Assembly& assembly) { return Joined(assembly.childIds, assembly.memberIds); },
            [](const File& file) { return file.childIds; },
            [](const auto&) { return IdSet{}; },
        },
        object.content);
}

}  // namespace Vorn::Scene
