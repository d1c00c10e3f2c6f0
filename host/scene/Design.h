#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "host/api/SceneObjects.h"

/// A design in memory, as plain values. Objects name each other by id.
namespace Vorn::Scene {

struct RenderStyle {
    Appearance values;
};

/// An object that has nothing but its kind: a camera, a layer, a work plane and the like.
struct Auxiliary {
    SCOTypeEnum type = SCOTypeEnum::GenericObject;
};

struct Point {
    Position location{};
};

struct Curve {
    CurveShape shape;
    IdSet elementStyleIds;
};

struct Brep {
    BrepShape shape;
    IdSet elementStyleIds;
};

struct PolygonMesh {
    MeshShape shape;
    IdSetSet patchStyleIds;
};

struct Sketch {
    IdSet curveIds;
    IdSet pointIds;
};

struct GeometricSet {
    IdSet childIds;
};

struct Group {
    IdSet memberIds;
};

struct Component {
    IdSet childIds;
    IdSet memberIds;
    bool isTopLevel = false;
};

struct Part : Component {};
struct Assembly : Component {};

struct Instance {
    UTF8String childId;
    Transform placement = kIdentityTransform;
    UTF8String typeGroupId;
};

struct File {
    IdSet childIds;
    bool isRoot = true;
};

/// The kinds stand in the order in which a walk hands them over, so that what a consumer must have seen comes
/// before whatever refers to it.
using Content = std::variant<RenderStyle, Auxiliary, Point, Curve, Brep, PolygonMesh, Sketch, GeometricSet,
                             Group, Part, Instance, Assembly, File>;

struct Object {
    UTF8String id;
    UTF8String name;
    Content content;
    IdSet styleIds;
    IdSet propertyIds;
    std::optional<UTF8String> externalId;
    std::optional<UTF8String> versionPersistentId;
};

struct Design {
    /// In any order.
    std::vector<Object> objects;
    PropertyDatabase properties;
};

SCOTypeEnum TypeOf(const Object& object);

/// The ids of the object's children and members, in that order.
IdSet ReferencesOf(const Object& object);

}  // namespace Vorn::Scene
