#pragma once

#include <cstddef>
#include <cstdint>

#include "host/api/ExtensionData.h"
#include "host/api/Geometry.h"
#include "host/api/Ids.h"
#include "host/api/Properties.h"

/// Applies `X` to the interface of every kind of scene object, in the order of `IConsumer`'s overloads.
// clang-format off
#define VORN_FOR_EACH_OBJECT_KIND(X)                                                                        \
    X(ILight) X(IMaterial) X(IConfig) X(IGenericObject) X(ICoordSys) X(IView) X(ICamera) X(IAnimation)      \
    X(IAssemblyFeatureOverride) X(IAnnotationCalloutElement) X(IAnnotationCallout) X(IExtensionGeometry)    \
    X(IPointCloud) X(ILod) X(IPolygonMesh) X(IWorkPlane) X(IWorkAxis) X(IWorkPoint) X(ISketch) X(ICurve)    \
    X(IPoint) X(IGroup) X(ILayer) X(IMaterialTexture) X(IRenderStyle) X(IFile) X(IAssembly) X(IInstance)    \
    X(IPart) X(IGeometricSet) X(IBrep)
// clang-format on

namespace Vorn {

enum class IsValueSpecifiedEnum : std::uint32_t { Unspecified = 0, Specified = 1 };

/// The kinds of scene object, by the numbers under which snapshots store them.
enum class SCOTypeEnum : std::int32_t {
    Unknown = 0,
    File = 1,
    Assembly = 2,
    Part = 3,
    Instance = 4,
    Brep = 5,
    Curve = 6,
    Point = 7,
    GeometricSet = 8,
    WorkPlane = 9,
    WorkAxis = 10,
    WorkPoint = 11,
    PolygonMesh = 12,
    Group = 13,
    Layer = 14,
    RenderStyle = 15,
    AssemblyFeatureOverride = 16,
    Sketch = 17,
    PointCloud = 20,
    CoordSys = 21,
    Camera = 22,
    Light = 23,
    View = 24,
    Animation = 25,
    AnnotationCallout = 26,
    AnnotationCalloutElement = 27,
    Lod = 28,
    Config = 29,
    PartConfig = 30,
    AssemblyConfig = 31,
    ExtensionGeometry = 32,
    GenericObject = 33,
    MaterialTexture = 34,
    Material = 37,
};

#define VORN_DECLARE_KIND(Kind) class VORN_API Kind;
VORN_FOR_EACH_OBJECT_KIND(VORN_DECLARE_KIND)
#undef VORN_DECLARE_KIND

/// Is called back by `IObject::Accept` with the object as its own kind, and passes over it unless overridden.
class VORN_API ObjectVisitor {
public:
    virtual ~ObjectVisitor() = default;

#define VORN_DECLARE_VISIT(Kind) \
    virtual void Visit(const Kind&) {}
    VORN_FOR_EACH_OBJECT_KIND(VORN_DECLARE_VISIT)
#undef VORN_DECLARE_VISIT
};

/// An object of a design. A consumer borrows it for one call; the child of a geometric set stays valid until
/// its set has been consumed.
class VORN_API IObject {
public:
    virtual ~IObject() = default;

    /// Unique within the design, and the same in each of its versions.
    virtual const UTF8String& Id() const = 0;
    virtual const UTF8String& Name() const = 0;
    /// Keys of the universe's property database.
    virtual const IdSet& PropertyIds() const = 0;
    virtual IsValueSpecifiedEnum ExtensionData(const UTF8String& typeId,
                                               ExtensionDataContent& content) const = 0;
    virtual IsValueSpecifiedEnum VersionPersistentId(UTF8String& id) const = 0;
    virtual void Accept(ObjectVisitor& visitor) const = 0;
};

// Structure

using FileChildId = ChildIdOf<IFile>;
using AssemblyChildId = ChildIdOf<IAssembly>;
using PartChildId = ChildIdOf<IPart>;
using InstanceChildId = ChildIdOf<IInstance>;
using GeometricSetChildId = ChildIdOf<IGeometricSet>;

class VORN_API IStyledObject : public IObject {
public:
    /// The render styles that the object itself uses.
    virtual const IdSet& StyleIds() const = 0;
};

/// What assemblies and parts have in common.
class VORN_API IComponent : public IStyledObject {
public:
    virtual bool IsTopLevel() const = 0;
    virtual std::size_t ChildCount() const = 0;
    /// What the component owns outside the model structure, such as groups.
    virtual const IdSet& MemberIds() const = 0;
};

class IAssembly : public IComponent {
public:
    virtual AssemblyChildId ChildId(std::size_t index) const = 0;
};

class IPart : public IComponent {
public:
    virtual PartChildId ChildId(std::size_t index) const = 0;
};

class IInstance : public IStyledObject {
public:
    virtual InstanceChildId ChildId() const = 0;
    virtual const Transform& Placement() const = 0;
    /// The group that holds the instance's type properties; empty when it has none.
    virtual const UTF8String& TypeGroupId() const = 0;
};

class IFile : public IObject {
public:
    virtual bool IsRootFile() const = 0;
    virtual std::size_t ChildCount() const = 0;
    virtual FileChildId ChildId(std::size_t index) const = 0;
};

class IGeometricSet : public IObject {
public:
    virtual std::size_t ChildCount() const = 0;
    virtual GeometricSetChildId ChildId(std::size_t index) const = 0;
};

class IGroup : public IObject {
public:
    virtual const IdSet& MemberIds() const = 0;
};

class ISketch : public IObject {
public:
    virtual const IdSet& CurveIds() const = 0;
    virtual const IdSet& PointIds() const = 0;
};

// Geometry and its looks

class VORN_API IGeometry : public IStyledObject {};

/// The faces, edges or segments of a body or curve.
class VORN_API ITopology {
public:
    virtual ~ITopology() = default;
    /// The render styles that single elements use.
    virtual const IdSet& ElementStyleIds() const = 0;
};

class IBrep : public IGeometry {
public:
    virtual const BrepShape& Shape() const = 0;
    /// May be null.
    virtual const ITopology* Topology() const = 0;
};

class ICurve : public IGeometry {
public:
    virtual const CurveShape& Shape() const = 0;
    /// May be null.
    virtual const ITopology* Topology() const = 0;
};

class IPolygonMesh : public IGeometry {
public:
    virtual const MeshShape& Shape() const = 0;
    /// Fills in one set of render styles for each patch of the mesh that has styles of its own.
    virtual IsValueSpecifiedEnum PatchStyleIds(IdSetSet& styleIds) const = 0;
};

class IPoint : public IGeometry {
public:
    virtual const Position& Location() const = 0;
};

class IRenderStyle : public IObject {
public:
    virtual const Appearance& Values() const = 0;
};

// The kinds of which nothing is asked beyond `IObject`

class IAnimation : public IObject {};
class IAnnotationCallout : public IObject {};
class IAnnotationCalloutElement : public IObject {};
class IAssemblyFeatureOverride : public IObject {};
class ICamera : public IObject {};
class IConfig : public IObject {};
class VORN_API IAssemblyConfig : public IConfig {};
class VORN_API IPartConfig : public IConfig {};
class ICoordSys : public IObject {};
class IExtensionGeometry : public IObject {};
class IGenericObject : public IObject {};
class ILayer : public IObject {};
class ILight : public IObject {};
class ILod : public IObject {};
class IMaterial : public IObject {};
class IMaterialTexture : public IObject {};
class IPointCloud : public IObject {};
class IView : public IObject {};
class IWorkAxis : public IObject {};
class IWorkPlane : public IObject {};
class IWorkPoint : public IObject {};

/// What the objects of a design share.
class VORN_API IUniverse {
public:
    virtual ~IUniverse() = default;
    /// May be null.
    virtual const PropertyDatabase* Properties() const = 0;
};

}  // namespace Vorn
