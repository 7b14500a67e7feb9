// Shadow casters and the soft-shadow blur. Before a shadow map is drawn the
// renderers that can throw a shadow into what the camera sees are found:
// the light's culling volume is the camera frustum's planes that face away
// from the light plus planes through the frustum's silhouette edges and the
// light (at most ten), the renderer scene is walked with it, each caster
// keeps the (subset, material) pairs whose shader has a shadow-caster pass,
// and for a cascaded directional light each caster learns which cascades it
// touches. The blur turns a collected screen-space shadow texture into a
// soft one.
//
// Main thread only, inside a camera's rendering.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "render/CullingGeometry.h"
#include "render/lighting/LightManager.h"

namespace orrery {

class LightComponent;
class ObjectBase;
class RenderNodeData;
struct ShadowCascade;
struct SceneEntry;

inline constexpr int32_t kMaxCasterCullPlanes = 10;
inline constexpr uint32_t kCasterListReserve = 64;
// Below this many casters a cascade's selection lives on the stack.
inline constexpr int32_t kCasterStackSelection = 250;
// Point and spot planes: selected when the light's signed distance is above
// the first; usable for silhouettes only when it is at least the second.
inline constexpr float kCasterPlaneFacingThreshold = -0.001f;
inline constexpr float kCasterSilhouetteThreshold = 0.001f;
// Silhouette planes whose edge is nearly parallel to the light are dropped.
inline constexpr float kCasterCrossThreshold = 1e-6f;

struct ShadowCaster {
  RenderNodeData* node = nullptr;
  const CenterExtentBox* bounds = nullptr;
  int32_t firstPass = 0;
  int32_t endPass = 0;
  uint32_t cascadeMask = 1;
};

// One pass a caster is drawn with: the subset and the material whose shader
// supplies the shadow-caster pass (the material, so that cut-out casters
// keep their textures).
struct ShadowCasterPass {
  int32_t subsetIndex = 0;
  ObjectBase* material = nullptr;
};

struct CasterCullVolume {
  Plane planes[kMaxCasterCullPlanes];
  int32_t count = 0;
};

using ShadowCasterList = GrowableArray<ShadowCaster>;
using ShadowCasterPassList = GrowableArray<ShadowCasterPass>;

// The planes (inward facing) of the light's caster volume.
void BuildCasterCullPlanes(const Plane planes[6], const Matrix4x4& clipToWorld, const Vector3& cameraPosition,
                           float nearScale, float farScale, int32_t lightType, const Vector3& lightVector,
                           CasterCullVolume& out, const bool skip[6]);
void BuildLightCasterVolume(const Plane planes[6], const Matrix4x4& clipToWorld, const Vector3& cameraPosition,
                            float nearScale, float farScale, const LightComponent& light, CasterCullVolume& out);
// Walks the renderer scene (and the camera's transient nodes) for the
// light's casters; grows `casterBounds` by the casters that also receive.
void CollectShadowCasters(const LightComponent& light, MinMaxBox& casterBounds, ShadowCasterList& casters,
                          ShadowCasterPassList& passes, const LightCullContext& context, bool excludeLightmapped);
void CullCascadeCasters(ShadowCasterList& casters, const ShadowCascade* cascades, int32_t cascadeCount,
                        const Matrix4x4& lightRotation, const Vector3& lightDirection,
                        const LightCullContext& context);
// Draws the casters whose mask has bit `cascade`; answers how many, and
// adds them to the device's frame statistics while those are collected.
int32_t DrawShadowCasters(const Vector3& lightDirection, int32_t cascade, const ShadowCasterList& casters,
                          const ShadowCasterPassList& passes);

// --- Soft shadows ---
// The blur radius: clamp(width x c1 x height x c2, 1, upper) x softness.
inline constexpr float kBlurAreaFactorX = 1.0f / 640.0f;
inline constexpr float kBlurAreaFactorY = 1.0f / 480.0f;
inline constexpr float kBlurUpperClamp = 2.0f;
// The wide kernel spreads its samples this much further.
inline constexpr float kBlurWideSoftnessFactor = 1.5f;
// The eight sample directions of the blur.
inline constexpr float kBlurOffsets[8][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f},
                                             {-0.5f, 0.0f},  {0.5f, 0.0f},  {0.0f, -0.5f}, {0.0f, 0.5f}};
inline constexpr const char* kBlurParamsName = "orr_ShadowBlurParams";

// Blurs a collected shadow texture into a new pooled texture of the same
// size and releases `texture`; the unblurred texture when no blur is
// possible.
ObjectBase* BlurScreenSpaceShadows(ObjectBase* texture, float farDistance, float softness, float softnessFade);

}  // namespace orrery
