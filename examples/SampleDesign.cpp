/*
 * Builds a made-up design whose revisions differ in known ways, so that an update has something to
 * find. Objects go into one flat list and refer to each other by id. The helpers append to that
 * list and hand back the id of the instance they added last, which `MakeDesign` gathers as
 * children of the root assembly. No clock or random source is used, so the same recipe gives the
 * same design.
 */
#include "examples/SampleDesign.h"

#include <algorithm>
#include <string>

namespace sample {
namespace {

using namespace Vorn;
using namespace Vorn::Scene;

// `EditOf` picks an edit by its position here, and `None` doubles as the number of real edits. It
// must stay last, and a new order would give the parts other edits.
enum class Edit { Reshape, Rename, Restyle, Remove, AddAnother, None };

// From revision 2 on, parts 0, 10, 20, 30 and 40 are reshaped, renamed, restyled, removed and
// joined by another, and part 50 starts again with a reshape. Part 7 is left as it is.
Edit EditOf(std::size_t part, const Recipe& recipe) {
    constexpr auto kEdits = static_cast<std::size_t>(Edit::None);
    return recipe.revision >= 2 && part % 10 == 0 ? static_cast<Edit>(part / 10 % kEdits) : Edit::None;
}

/// A zigzag band of triangles.
MeshShape Strip(std::size_t bytes, float height) {
    // A band has nearly as many triangles as vertices, so one of each is counted per vertex.
    constexpr std::size_t kBytesPerVertex = sizeof(MeshShape::vertices[0]) + sizeof(MeshShape::triangles[0]);
    // At least three vertices, even for zero bytes: that gives one triangle and keeps the unsigned
    // `count - 2` from wrapping round.
    const auto count = static_cast<std::uint32_t>(std::max<std::size_t>(bytes / kBytesPerVertex, 3));
    MeshShape mesh;
    mesh.vertices.reserve(count);
    mesh.triangles.reserve(count - 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        mesh.vertices.push_back({static_cast<float>(i), static_cast<float>(i % 2), height});
        if (i >= 2) {
            mesh.triangles.push_back({i - 2, i - 1, i});
        }
    }
    return mesh;
}

// Edges are pairs of vertex indices, and faces are triples of edge indices. Face {0, 4, 3} runs
// over the edges 0-1, 1-3 and 0-3, and each edge belongs to two faces.
BrepShape Tetrahedron(double size) {
    return {.vertices = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}, {0, 0, size}},
            .edges = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}},
            .faces = {{0, 1, 2}, {0, 4, 3}, {1, 5, 4}, {2, 3, 5}}};
}

CurveShape Arc(double width) {
    return {.degree = 2, .controlPoints = {{0, 0, 0}, {width / 2, width, 0}, {width, 0, 0}}};
}

// The slot sets the parts apart. Entry 7 goes from 0 to 2.5 at revision 3, which moves the fixture
// and every numbered part at once, since all instances get their placement here.
Transform PlacementOf(std::size_t slot, const Recipe& recipe) {
    Transform placement = kIdentityTransform;
    placement[3] = static_cast<double>(slot);
    placement[7] = recipe.revision >= 3 ? 2.5 : 0;
    return placement;
}

/// Adds a part, its mesh and its instance, and returns the id of the instance.
UTF8String AddPart(Design& design, std::size_t number, Edit edit, const Recipe& recipe) {
    const std::string n = std::to_string(number);
    // Half a unit cannot be mistaken for a neighbour's height: part 50 goes from 50 to 50.5.
    const float height = static_cast<float>(number) + (edit == Edit::Reshape ? 0.5F : 0);
    design.objects.push_back({.id = "mesh-" + n,
                              .name = "Mesh " + n,
                              .content = PolygonMesh{Strip(recipe.meshBytes, height)},
                              .styleIds = {edit == Edit::Restyle ? "brass" : "steel"}});
    // The ids depend on the number alone, so a renamed, restyled or reshaped part is still the
    // same object in the next revision.
    design.objects.push_back({.id = "part-" + n,
                              .name = (edit == Edit::Rename ? "Träger " : "Part ") + n,
                              .content = Part{{.childIds = {"mesh-" + n}}},
                              .externalId = "P-" + n});
    design.objects.push_back({.id = "instance-" + n,
                              .name = "Instance " + n,
                              .content = Instance{"part-" + n, PlacementOf(number, recipe), "beam-type"}});
    // The instance must be the last object pushed, here and in `AddFixture`, because the id is
    // read from the end of the list.
    return design.objects.back().id;
}

/// Adds one more part, which has the other kinds of geometry, and returns the id of its instance.
UTF8String AddFixture(Design& design, const Recipe& recipe) {
    design.objects.insert(design.objects.end(),
                          {
                              {"base", "Base", Brep{Tetrahedron(10), {"brass"}}, {"steel"}},
                              {"foot", "Fuß", Brep{Tetrahedron(2)}, {"steel"}},
                              {"rail", "Rail", Curve{Arc(8)}, {"brass"}},
                              {"origin", "原点", Point{}},
                              {"outline", "Outline", Curve{Arc(4)}},
                              {"centre", "Centre", Point{{2, 1, 0}}},
                              {"sketch", "Sketch", Sketch{{"outline"}, {"centre"}}},
                              {"pin", "Pin", Brep{Tetrahedron(1)}, {"brass"}},
                              {"shim", "Shim", PolygonMesh{Strip(240, -1)}},
                              {"guide", "Guide", Curve{Arc(3)}},
                              {"datum", "Datum", Point{{0, 0, 5}}},
                              {"aids", "Construction aids", GeometricSet{{"pin", "shim", "guide", "datum"}}},
                              {"fixture", "Fixture 🔩",
                               Part{{.childIds = {"base", "foot", "rail", "origin", "sketch", "aids"}}}},
                              {"fixture-instance", "Fixture", Instance{"fixture", PlacementOf(0, recipe)}},
                          });
    return design.objects.back().id;
}

// The instances from `AddPart` name this type, and the root assembly lists it as a member. The
// group refers to `base` by id, before `AddFixture` has added that object.
void AddBeamType(Design& design) {
    design.properties.Add(PropertySchema("beam-schema", "beam", "1.0.0", ValueJSON{R"({"properties": [
        {"id": "grade", "typeid": "String"}, {"id": "mass", "typeid": "Float64"}]})"}));
    design.properties.Add(PropertySingle("grade", "grade", UTF8String("S355"), "beam-schema"));
    design.properties.Add(PropertySingle("mass", "mass", 12.5, "beam-schema"));
    design.objects.push_back({.id = "beam-type",
                              .name = "Beam",
                              .content = Group{{"base"}},
                              .propertyIds = {"beam-schema", "grade", "mass"}});
}

}  // namespace

Design MakeDesign(const Recipe& recipe) {
    Design design;
    design.objects = {
        {"steel", "Steel", RenderStyle{{.colour = {0.6, 0.6, 0.65}}}},
        {"brass", "Brass", RenderStyle{{.colour = {0.8, 0.6, 0.2}}}},
        {"camera", "Front", Auxiliary{SCOTypeEnum::Camera}},
    };
    if (recipe.revision < 4) {
        design.objects.push_back({"glass", "Glass", RenderStyle{{.colour = {0.8, 0.9, 1}, .opacity = 0.25}}});
    }
    AddBeamType(design);

    // The root stays outside the list while the helpers append to it, and is moved in once its
    // children are known.
    Assembly root{
        {.childIds = {"camera", AddFixture(design, recipe)}, .memberIds = {"beam-type"}, .isTopLevel = true}};
    for (std::size_t part = 0; part < recipe.parts; ++part) {
        const Edit edit = EditOf(part, recipe);
        if (edit != Edit::Remove) {
            root.childIds.AddWithoutUniquenessCheck(AddPart(design, part, edit, recipe));
        }
        if (edit == Edit::AddAnother) {
            // Numbers from `recipe.parts` up are free, so with 100 parts the companion of part 40
            // is part 140. As no number occurs twice, the ids need no uniqueness check.
            root.childIds.AddWithoutUniquenessCheck(AddPart(design, recipe.parts + part, Edit::None, recipe));
        }
    }
    design.objects.push_back({"frame", "Maschinengestell Ø 40", std::move(root)});
    design.objects.push_back({"file", "frame.vorn", File{{"frame"}}});
    return design;
}

}  // namespace sample
