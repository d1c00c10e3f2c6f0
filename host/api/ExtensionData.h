#pragma once

#include "host/api/Strings.h"

// Extension data is what the host attaches to an object beyond its interface, filed under a type id. An
// object carries only the types that the consumer has named in `IConsumer::SupportedExtensions`.

namespace Vorn {

struct ExtensionDataContent {
    UTF8String text;
};

namespace ProcessorExtensionDataTypeIds {

/// Marks an object that the previous snapshot already knew.
inline constexpr const char* kExtensionData_ObjectIsModified = "5B0E6C52-7D1F-4A38-9C64-2E8A1F3D7B90";
/// Marks geometry that belongs to a geometric set.
inline constexpr const char* kExtensionData_GeometricSetChild = "C3A9417E-0B86-4D52-A1F7-6D40E95B28C3";

}  // namespace ProcessorExtensionDataTypeIds

namespace MaterialSetUsageExtensionData {

struct MaterialLayerSetUsage {
    static const char* MaterialLayerSetUsageTypeId() { return "19F4D8A0-63BC-47E5-8B2D-F07A5C1E9346"; }
};

struct MaterialProfileSetUsage {
    static const char* MaterialProfileSetUsageTypeId() { return "A6725E3B-C914-40DF-B583-7E1C08D4F6A2"; }
};

}  // namespace MaterialSetUsageExtensionData

namespace KivExtensionData {

/// The id under which the application that made the design knows an object.
class KivExternalIdExtensionData {
public:
    static constexpr const char* kTypeId = "E84DB8E6-67EE-4652-ADE7-3CEDE0D0040E";

    explicit KivExternalIdExtensionData(ExtensionDataContent content) : content_(std::move(content)) {}
    const UTF8String& ExternalId() const { return content_.text; }

private:
    ExtensionDataContent content_;
};

}  // namespace KivExtensionData

}  // namespace Vorn
