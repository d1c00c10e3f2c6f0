#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// What a consumer asks the host to do to a design before handing it over. The consumer writes through the
// setters, and the host reads the members.

namespace Vorn {

enum class ObjectDispatchOrderTypeEnum : std::uint32_t { ParentsFirst = 0, ChildrenFirst = 1 };
enum class TriangulatePolygonMeshOptionEnum : std::uint32_t { Always = 0, Never = 1 };
enum class IncrementalUpdateGranularityEnum : std::uint32_t { GeometricSet = 2 };

struct UnitScaleSettings {
    double metresPerUnit = 1;
};

struct EditableUnitScaleSettings : UnitScaleSettings {
    void SetMetresPerUnit(double value) { metresPerUnit = value; }
};

struct EditableMixedObjectDispatchOrderSettings {
    ObjectDispatchOrderTypeEnum allLevels = ObjectDispatchOrderTypeEnum::ParentsFirst;

    void SetAllLevelDispatchOrderType(ObjectDispatchOrderTypeEnum value) { allLevels = value; }
};

struct EditableFlushTransformSettings {
    bool leafGeometry = false;
    bool geometryContainer = false;

    void SetFlushLeafGeometryTransform(bool value) { leafGeometry = value; }
    void SetFlushGeometryContainerTransform(bool value) { geometryContainer = value; }
};

struct EditableFlattenSettings {
    bool geometryContainer = false;

    void SetFlattenGeometryContainer(bool value) { geometryContainer = value; }
};

struct IncrementalUpdateGranularitySettings {
    std::vector<IncrementalUpdateGranularityEnum> granularities;

    void AddGranularity(IncrementalUpdateGranularityEnum value) { granularities.push_back(value); }
};

struct EditableConversionSettings {
    bool polylineDravel = true;
    bool compositeDravel = true;

    void SetWantPolylineDravelConversion(bool value) { polylineDravel = value; }
    void SetWantCompositeDravelConversion(bool value) { compositeDravel = value; }
};

struct ModelingServiceSettings {
    bool mixedObjectDispatchOrder = false;
    EditableMixedObjectDispatchOrderSettings dispatchOrder;
    bool singleComponentUnderRoot = false;
    TriangulatePolygonMeshOptionEnum triangulation = TriangulatePolygonMeshOptionEnum::Never;
    bool changeKey = false;
    bool incrementalTranslation = false;
    bool flushTransform = false;
    EditableFlushTransformSettings flush;
    bool geometrySplitByMaterial = false;
    bool overrideStyleWithMaterialStyle = false;
    std::optional<EditableFlattenSettings> flatten;
    std::optional<IncrementalUpdateGranularitySettings> granularity;
    std::optional<UnitScaleSettings> unitScale;
    EditableConversionSettings conversion;
};

struct EditableModelingServiceSettings : ModelingServiceSettings {
    void SetWantMixedObjectDispatchOrder(bool value) { mixedObjectDispatchOrder = value; }
    EditableMixedObjectDispatchOrderSettings& MixedObjectDispatchOrderSettings() { return dispatchOrder; }
    void SetMakeSingleComponentUnderRoot(bool value) { singleComponentUnderRoot = value; }
    void SetTriangulatePolygonMeshOption(TriangulatePolygonMeshOptionEnum value) { triangulation = value; }
    void SetWantChangeKey(bool value) { changeKey = value; }
    void SetWantIncrementalTranslation(bool value) { incrementalTranslation = value; }
    void SetWantFlushTransform(bool value) { flushTransform = value; }
    EditableFlushTransformSettings& FlushTransformSettings() { return flush; }
    void SetWantGeometrySplitByMaterial(bool value) { geometrySplitByMaterial = value; }
    void SetWantOverrideStyleWithMaterialStyle(bool value) { overrideStyleWithMaterialStyle = value; }
    void SetFlattenSettings(const EditableFlattenSettings& value) { flatten = value; }
    void SetIncrementalGranularySettings(const IncrementalUpdateGranularitySettings& value) {
        granularity = value;
    }
    void SetUnitScaleSettings(const UnitScaleSettings& value) { unitScale = value; }
    EditableConversionSettings& ConversionSettings() { return conversion; }
};

}  // namespace Vorn
