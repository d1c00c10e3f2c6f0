#include "host/scene/ObjectView.h"

#include "host/api/Overloaded.h"

namespace Vorn::Scene {
namespace {

IsValueSpecifiedEnum SpecifiedIf(bool condition) {
    return condition ? IsValueSpecifiedEnum::Specified : IsValueSpecifiedEnum::Unspecified;
}

/// Implements `IObject` for the interface `Kind`, over an object whose content is a `Data`.
template <class Kind, class Data = Auxiliary>
class View : public Kind, public ObjectView {
public:
    View(const Object& object, Extensions extensions) : object_(object), extensions_(extensions) {}

    IConsumer::ConsumptionReturnTypeEnum HandTo(IConsumer& consumer) override {
        return consumer.Consume(this);
    }
    const IObject& AsObject() const override { return *this; }

    const UTF8String& Id() const override { return object_.id; }
    const UTF8String& Name() const override { return object_.name; }
    const IdSet& PropertyIds() const override { return object_.propertyIds; }
    void Accept(ObjectVisitor& visitor) const override { visitor.Visit(*this); }

    IsValueSpecifiedEnum ExtensionData(const UTF8String& typeId,
                                       ExtensionDataContent& content) const override {
        using namespace ProcessorExtensionDataTypeIds;
        const std::string& type = typeId.Value();
        if (extensions_.hasExternalId && type == KivExtensionData::KivExternalIdExtensionData::kTypeId) {
            return Give(object_.externalId, content.text);
        }
        return SpecifiedIf((extensions_.isModified && type == kExtensionData_ObjectIsModified) ||
                           (extensions_.isGeometricSetChild && type == kExtensionData_GeometricSetChild));
    }

    IsValueSpecifiedEnum VersionPersistentId(UTF8String& id) const override {
        return Give(object_.versionPersistentId, id);
    }

protected:
    const Object& Viewed() const { return object_; }
    const Data& Own() const { return std::get<Data>(object_.content); }

private:
    static IsValueSpecifiedEnum Give(const std::optional<UTF8String>& value, UTF8String& target) {
        if (value) {
            target = *value;
        }
        return SpecifiedIf(value.has_value());
    }

    const Object& object_;
    Extensions extensions_;
};

// Each of these adds to a view what several kinds have in common.

template <class Base>
struct WithStyles : Base {
    using Base::Base;
    const IdSet& StyleIds() const override { return this->Viewed().styleIds; }
};

template <class Base, class Id>
struct WithChildren : Base {
    using Base::Base;
    std::size_t ChildCount() const override { return this->Own().childIds.Size(); }
    Id ChildId(std::size_t index) const override { return Id(this->Own().childIds.At(index)); }
};

template <class Kind, class Data>
struct ComponentView : WithChildren<WithStyles<View<Kind, Data>>, ChildIdOf<Kind>> {
    using ComponentView::WithChildren::WithChildren;
    bool IsTopLevel() const override { return this->Own().isTopLevel; }
    const IdSet& MemberIds() const override { return this->Own().memberIds; }
};

template <class Kind, class Data>
struct TopologyView : WithStyles<View<Kind, Data>>, ITopology {
    using TopologyView::WithStyles::WithStyles;
    const decltype(Data::shape)& Shape() const override { return this->Own().shape; }
    const ITopology* Topology() const override { return ElementStyleIds().Size() == 0 ? nullptr : this; }
    const IdSet& ElementStyleIds() const override { return this->Own().elementStyleIds; }
};

struct RenderStyleView : View<IRenderStyle, RenderStyle> {
    using View::View;
    const Appearance& Values() const override { return Own().values; }
};

struct PointView : WithStyles<View<IPoint, Point>> {
    using WithStyles::WithStyles;
    const Position& Location() const override { return Own().location; }
};

struct PolygonMeshView : WithStyles<View<IPolygonMesh, PolygonMesh>> {
    using WithStyles::WithStyles;
    const MeshShape& Shape() const override { return Own().shape; }
    IsValueSpecifiedEnum PatchStyleIds(IdSetSet& styleIds) const override {
        styleIds = Own().patchStyleIds;
        return SpecifiedIf(styleIds.Size() != 0);
    }
};

struct SketchView : View<ISketch, Sketch> {
    using View::View;
    const IdSet& CurveIds() const override { return Own().curveIds; }
    const IdSet& PointIds() const override { return Own().pointIds; }
};

using GeometricSetView = WithChildren<View<IGeometricSet, GeometricSet>, GeometricSetChildId>;

struct GroupView : View<IGroup, Group> {
    using View::View;
    const IdSet& MemberIds() const override { return Own().memberIds; }
};

struct InstanceView : WithStyles<View<IInstance, Instance>> {
    using WithStyles::WithStyles;
    InstanceChildId ChildId() const override { return InstanceChildId(Own().childId); }
    const Transform& Placement() const override { return Own().placement; }
    const UTF8String& TypeGroupId() const override { return Own().typeGroupId; }
};

struct FileView : WithChildren<View<IFile, File>, FileChildId> {
    using WithChildren::WithChildren;
    bool IsRootFile() const override { return Own().isRoot; }
};

using ViewMaker = std::unique_ptr<ObjectView> (*)(const Object&, Extensions);

template <class ConcreteView>
std::unique_ptr<ObjectView> Make(const Object& object, Extensions extensions) {
    return std::make_unique<ConcreteView>(object, extensions);
}

ViewMaker AuxiliaryMaker(SCOTypeEnum type) {
    // clang-format off
    switch (type) {
        case SCOTypeEnum::Animation:                return Make<View<IAnimation>>;
        case SCOTypeEnum::AnnotationCallout:        return Make<View<IAnnotationCallout>>;
        case SCOTypeEnum::AnnotationCalloutElement: return Make<View<IAnnotationCalloutElement>>;
        case SCOTypeEnum::AssemblyConfig:           return Make<View<IAssemblyConfig>>;
        case SCOTypeEnum::AssemblyFeatureOverride:  return Make<View<IAssemblyFeatureOverride>>;
        case SCOTypeEnum::Camera:                   return Make<View<ICamera>>;
        case SCOTypeEnum::Config:                   return Make<View<IConfig>>;
        case SCOTypeEnum::CoordSys:                 return Make<View<ICoordSys>>;
        case SCOTypeEnum::ExtensionGeometry:        return Make<View<IExtensionGeometry>>;
        case SCOTypeEnum::GenericObject:            return Make<View<IGenericObject>>;
        case SCOTypeEnum::Layer:                    return Make<View<ILayer>>;
        case SCOTypeEnum::Light:                    return Make<View<ILight>>;
        case SCOTypeEnum::Lod:                      return Make<View<ILod>>;
        case SCOTypeEnum::Material:                 return Make<View<IMaterial>>;
        case SCOTypeEnum::MaterialTexture:          return Make<View<IMaterialTexture>>;
        case SCOTypeEnum::PartConfig:               return Make<View<IPartConfig>>;
        case SCOTypeEnum::PointCloud:               return Make<View<IPointCloud>>;
        case SCOTypeEnum::View:                     return Make<View<IView>>;
        case SCOTypeEnum::WorkAxis:                 return Make<View<IWorkAxis>>;
        case SCOTypeEnum::WorkPlane:                return Make<View<IWorkPlane>>;
        case SCOTypeEnum::WorkPoint:                return Make<View<IWorkPoint>>;
        default: throw GeneralException("An auxiliary object cannot be of that type.");
    }
    // clang-format on
}

}  // namespace

std::unique_ptr<ObjectView> ObjectView::Of(const Object& object, Extensions extensions) {
    const ViewMaker make =
        std::visit(Overloaded{
                       [](const RenderStyle&) { return &Make<RenderStyleView>; },
                       [](const Auxiliary& auxiliary) { return AuxiliaryMaker(auxiliary.type); },
                       [](const Point&) { return &Make<PointView>; },
                       [](const Curve&) { return &Make<TopologyView<ICurve, Curve>>; },
                       [](const Brep&) { return &Make<TopologyView<IBrep, Brep>>; },
                       [](const PolygonMesh&) { return &Make<PolygonMeshView>; },
                       [](const Sketch&) { return &Make<SketchView>; },
                       [](const GeometricSet&) { return &Make<GeometricSetView>; },
                       [](const Group&) { return &Make<GroupView>; },
                       [](const Part&) { return &Make<ComponentView<IPart, Part>>; },
                       [](const Instance&) { return &Make<InstanceView>; },
                       [](const Assembly&) { return &Make<ComponentView<IAssembly, Assembly>>; },
                       [](const File&) { return &Make<FileView>; },
                   },
                   object.content);
    return make(object, extensions);
}

}  // namespace Vorn::Scene
