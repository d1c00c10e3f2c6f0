/*
 * Gathers the payload's identifiers as compile-time constants, grouped by the kind of thing they
 * name. They are plain pointers to characters, so `==` between two of them compares addresses;
 * compare the text instead. `_XPLATSTR` makes the literals wide on Windows and narrow elsewhere,
 * to match `utility::string_t`.
 */
#pragma once

#include <cpprest/details/basic_types.h>

/// The type names and keys of the payload. Exchanges store them, so they must never change.
namespace Vorn::KivUtil::Schemas {

using Name = const utility::char_t*;

namespace Core {
// `String` and `Bool` carry neither prefix nor version, unlike the other type names here.
inline constexpr Name String = _XPLATSTR("String");
inline constexpr Name Bool = _XPLATSTR("Bool");
// The version is part of the name: a text that differs in the version alone is a different type to
// whoever compares it.
inline constexpr Name BinaryReferenceComponent = _XPLATSTR("kiv.core:binaryReference-1.0.0");
}  // namespace Core

namespace Asset {
// The prefix tells the kinds apart, so a name is unique only as a whole, with its prefix.
inline constexpr Name Assembly = _XPLATSTR("kiv.asset:assembly-1.0.0");
inline constexpr Name Binary = _XPLATSTR("kiv.asset:binary-1.0.0");
inline constexpr Name Brep = _XPLATSTR("kiv.asset:brep-1.0.0");
inline constexpr Name Curve = _XPLATSTR("kiv.asset:curve-1.0.0");
inline constexpr Name Design = _XPLATSTR("kiv.asset:design-1.0.0");
inline constexpr Name GeometryContainer = _XPLATSTR("kiv.asset:geometryContainer-1.0.0");
inline constexpr Name Group = _XPLATSTR("kiv.asset:group-1.0.0");
inline constexpr Name Instance = _XPLATSTR("kiv.asset:instance-1.0.0");
inline constexpr Name Mesh = _XPLATSTR("kiv.asset:mesh-1.0.0");
inline constexpr Name Part = _XPLATSTR("kiv.asset:part-1.0.0");
inline constexpr Name Point = _XPLATSTR("kiv.asset:point-1.0.0");
inline constexpr Name RenderStyle = _XPLATSTR("kiv.asset:renderStyle-1.0.0");
}  // namespace Asset

namespace Relationship {
// Relationships have their own prefix and are not to be used where an asset type is expected.
inline constexpr Name Containment = _XPLATSTR("kiv.relationship:containment-1.0.0");
inline constexpr Name Reference = _XPLATSTR("kiv.relationship:reference-1.0.0");
}  // namespace Relationship

namespace Component {
// Of assets
inline constexpr Name Appearance = _XPLATSTR("kiv.component:appearance-1.0.0");
// Components are named by type here; the keys of the properties are in `PropertyKey`.
inline constexpr Name Children = _XPLATSTR("kiv.component:children-1.0.0");
inline constexpr Name Location = _XPLATSTR("kiv.component:location-1.0.0");
inline constexpr Name Object = _XPLATSTR("kiv.component:object-1.0.0");
inline constexpr Name Transform = _XPLATSTR("kiv.component:transform-1.0.0");
// Of relationships
inline constexpr Name ModelStructure = _XPLATSTR("kiv.component:modelStructure-1.0.0");
// `SubAsset`, `Type` and `ModelStructure` exist in `PropertyKey` as well, with other texts. The
// qualifier decides which one is meant, and the compiler cannot notice a mix-up, as both are a
// `Name`.
inline constexpr Name SubAsset = _XPLATSTR("kiv.component:subAsset-1.0.0");
inline constexpr Name Type = _XPLATSTR("kiv.component:type-1.0.0");
}  // namespace Component

namespace PropertyKey {
// The bare key, where `Component::ModelStructure` is the full type name with prefix and version.
inline constexpr Name ModelStructure = _XPLATSTR("modelStructure");
inline constexpr Name Pack = _XPLATSTR("pack");
inline constexpr Name Single = _XPLATSTR("single");
inline constexpr Name SubAsset = _XPLATSTR("subAsset");
inline constexpr Name Type = _XPLATSTR("type");
inline constexpr Name Value = _XPLATSTR("value");
}  // namespace PropertyKey

}  // namespace Vorn::KivUtil::Schemas
