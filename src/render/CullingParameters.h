// The record handed to a culling pass of the renderer scene: where the
// culling camera stands (for detail-level distances), its planes, its layer
// filter with per-layer cull distances, and the scratch pointers the scene
// fills for the pass.
#pragma once

#include <cstdint>

#include "core/math/LayerMask.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"
#include "render/CullingGeometry.h"

namespace orrery {

class BakedVisibilityProvider;

inline constexpr int32_t kMaxCullingPlanes = 10;

// layerCullMode values.
inline constexpr int32_t kLayerCullNone = 0;
inline constexpr int32_t kLayerCullPlanar = 1;
inline constexpr int32_t kLayerCullSpherical = 2;

struct CullingParameters {
  Vector3 lodPosition;
  float lodFieldOfView = 0.0f;
  float lodOrthographicSize = 0.0f;
  int32_t lodPixelHeight = 0;
  Plane planes[kMaxCullingPlanes];
  int32_t planeCount = 0;
  LayerMask layerFilter;
  float layerFarDistances[kLayerCount] = {};
  int32_t layerCullMode = kLayerCullNone;
  uint8_t orthographic = 0;
  uint8_t occlusionCullingOn = 0;
  // Set by the scene for the duration of a pass: the detail-level masks of
  // the groups (lodMaskCount of them) and the baked query alive for it.
  const uint8_t* lodMasks = nullptr;
  int32_t lodMaskCount = 0;
  BakedVisibilityProvider* queryResult = nullptr;
  Matrix4x4 worldToClip = Matrix4x4::Identity();
  Vector3 cameraPosition;
};

}  // namespace orrery
