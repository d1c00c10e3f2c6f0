#pragma once

#include "host/api/Blob.h"
#include "host/api/SceneObjects.h"
#include "host/kiv_util/KivExchangeData.h"

/// The bytes of geometry. Numbers are little-endian, floating-point ones IEEE 754, and there is no padding. A
/// list is its length as a u64, then its elements.
///
///     mesh    "KMSH"  list of vertices (3 f32)  list of triangles (3 u32)
///     body    "KBRP"  list of vertices (3 f64)  list of edges (2 u32)  list of faces (list of u32)
///     curve   "KCRV"  degree (u32)  list of control points (3 f64)
namespace Vorn::KivProtoUtil {

VORN_KIV_UTIL_API Blob SerializeVornPolygonMesh(const KivExchangeData& exchange, const IPolygonMesh& mesh);
VORN_KIV_UTIL_API Blob SerializeVornBrepBody(const KivExchangeData& exchange, const IBrep& body);
/// Empty for a curve without control points.
VORN_KIV_UTIL_API Blob SerializeVornCurve(const ICurve& curve);

}  // namespace Vorn::KivProtoUtil
