// Shadow maps and cascades. When a shadow-casting light is drawn, the render
// path asks RenderShadowMapTexture for the light's shadow map: it chooses
// the map's size (from the light's size on screen, the light's resolution
// setting and the video memory), takes a render texture from the temporary
// pool, splits a directional light's shadow range into one, two or four
// cascades and fits an orthographic projection to each (stable fit: a
// sphere around the cascade's slice, snapped to whole texels, so shadows do
// not shimmer as the camera moves; close fit: the slice clipped to the
// receivers and casters), or sets up a spot light's perspective or a point
// light's six cube faces, collects and culls the casters (ShadowCasters.h),
// draws them, and returns the texture with its texture-space matrices.
//
// The caller binds the map, the matrices and the cascade constants
// (SetCascadeConstants), selects the shadow keywords (SetShadowKeywords)
// while it draws the receivers, and gives the texture back to the pool.
//
// Everything here runs on the main thread inside a camera's rendering.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"
#include "render/lighting/LightManager.h"

namespace orrery {

class CameraComponent;
class LightComponent;
class ObjectBase;
class RenderDevice;

// --- Sizes ---
// Video memory at or above this (MB) allows the larger caps.
inline constexpr float kShadowHighVideoMemoryMB = 480.0f;
// Directional maps: the larger side of the viewport times this.
inline constexpr float kDirectionalShadowSizeFactor = 1.9f;
inline constexpr int32_t kSpotShadowCapHigh = 2048;
inline constexpr int32_t kSpotShadowCapLow = 1024;
inline constexpr int32_t kDirectionalShadowCapHigh = 4096;
inline constexpr int32_t kDirectionalShadowCapLow = 2048;
inline constexpr int32_t kPointShadowCapHigh = 1024;
inline constexpr int32_t kPointShadowCapLow = 512;
inline constexpr int32_t kSpotShadowMinimum = 16;
inline constexpr int32_t kDirectionalShadowMinimum = 32;
inline constexpr int32_t kPointShadowMinimum = 16;
inline constexpr int32_t kOtherShadowMinimum = 128;
// Memory budget of a map: (video MB x C1 - KB in use) x C2, in KB.
inline constexpr float kShadowBudgetKBPerMB = 1024.0f;
inline constexpr float kShadowBudgetShare = 0.25f;
// A map halved down to this side or below is not made.
inline constexpr int32_t kShadowSmallestHalvedSide = 4;

// --- Cascades ---
inline constexpr int32_t kMaxShadowCascades = 4;
inline constexpr float kTwoCascadeSplit = 0.25f;
inline constexpr float kFourCascadeSplits[3] = {0.067f, 0.2f, 0.467f};
// Split distances past the last cascade grow by this factor each.
inline constexpr float kCascadeSplitExtension = 1.5f;
// A cascade whose share of the view range is not above this gets no map.
inline constexpr float kCascadeSliceThreshold = 1e-4f;
// The light frame's eye stands this many receiver radii before the
// receivers; the fitted eye this many half depth ranges before the box
// centre; the projection spans these multiples of the half depth range.
inline constexpr float kShadowEyeRadiusFactor = 1.5f;
inline constexpr float kShadowEyeDepthFactor = 2.0f;
inline constexpr float kShadowProjectionNearFactor = 0.5f;
inline constexpr float kShadowProjectionFarFactor = 3.5f;
// The sphere of a cascade that is not drawn: no point lies inside it.
inline constexpr float kNoCascadeSphereRadiusSquared = -kFarViewDepth;
// The sphere a cascade starts from before it is fitted.
inline constexpr float kDefaultCascadeSphereRadius = 1.0f;
// Spot maps: near plane = range x this.
inline constexpr float kSpotShadowNearFactor = 0.05f;
// Point maps: a 90-degree face, near = range x this, far = range.
inline constexpr float kPointShadowFieldOfView = 90.0f;
inline constexpr float kPointShadowNearFactor = 0.01f;
// Directional bias: the projection's depth scale x this x the light's bias
// gives the depth offset in texture units (the scale is negative).
inline constexpr float kDirectionalBiasFactor = -0.5f;
// Receivers fade their shadow out over this share of the shadow distance.
inline constexpr float kShadowFadeShare = 0.2f;

// The shadow keywords, in the order of their indices.
inline constexpr int32_t kShadowKeywordCount = 7;
inline constexpr const char* kShadowKeywordNames[kShadowKeywordCount] = {
    "SHADE_NEVER",            // 0 no shadows
    "SHADE_PROJECTED",        // 1 depth-map shadows (spot and directional)
    "SHADE_GATHERED",         // 2 screen-space shadows (a collected texture)
    "SHADE_SPHERE",           // 3 cube-map shadows (point)
    "SHADE_FILTER",           // 4 soft shadows
    "SHADE_CASCADE_SPHERES",  // 5 split-sphere cascades
    "SHADE_HARDWARE",         // 6 the device compares depths itself
};

// Names in the global property sheet.
inline constexpr const char* kShadowMapPropertyName = "orr_ShadowMapTexture";
inline constexpr const char* kShadowProjectionRangeName = "orr_ShadowProjectionRange";

// Built-in values written here (vector i, matrix i).
inline constexpr int32_t kPointLightRangeVector = 39;
inline constexpr int32_t kShadowFadeVector = 41;
inline constexpr int32_t kShadowSampleOffsetVector = 42;  // 42-45
inline constexpr int32_t kShadowFadeCopyVector = 46;
inline constexpr int32_t kShadowBiasVector = 47;
inline constexpr int32_t kCascadeNearVector = 48;
inline constexpr int32_t kCascadeFarVector = 49;
inline constexpr int32_t kCascadeSphereVector = 50;  // 50-53
inline constexpr int32_t kCascadeRadiiVector = 54;
inline constexpr int32_t kShadowSphereVector = 55;
inline constexpr int32_t kShadowMatrix = 5;  // 5-8

// One cell of a directional light's map.
struct ShadowCascade {
  uint8_t fitted = 0;
  Matrix4x4 lightFrame = Matrix4x4::Identity();
  Matrix4x4 view = Matrix4x4::Identity();
  Matrix4x4 projection = Matrix4x4::Identity();
  Matrix4x4 viewProjection = Matrix4x4::Identity();
  Matrix4x4 textureMatrix = Matrix4x4::Identity();
  Vector3 sphereCentre;
  float sphereRadius = kDefaultCascadeSphereRadius;
  float nearDistance = 0.0f;
  float farDistance = 0.0f;
  float projectionNear = 0.0f;
  float projectionFar = 0.0f;
};

// What one shadow-map render did, for tests and the frame statistics.
struct ShadowRenderRecord {
  int32_t mapWidth = 0;
  int32_t mapHeight = 0;
  int32_t cascadeCount = 0;
  int32_t casterCount = 0;
  // Casters drawn into each cascade (a point light: each face).
  int32_t drawnPerCascade[6] = {};
  int32_t fittedCascades = 0;
  // Why no map was made when the light needed one (null: a map was made,
  // or nothing needed one: no receivers or no casters).
  const char* failure = nullptr;
};

// Why a map could not be made.
inline constexpr const char* kShadowFailureNoCube = "the device cannot draw cube shadow maps";
inline constexpr const char* kShadowFailureBudget = "the shadow map does not fit the video memory";
inline constexpr const char* kShadowFailureTexture = "no render texture could be made for the shadow map";

// --- Sizes and cascades ---
int32_t GetShadowMapSize(const LightComponent& light, const LightCullContext& context);
void ComputeCascadeSplits(float nearDistance, float farDistance, int32_t count, float distances[5],
                          float ratios[5]);
void SetupShadowCascades(LightCullContext& context, const LightComponent& light, Matrix4x4 matrices[4]);
bool FitDirectionalCascade(const MinMaxBox& receivers, const LightCullContext& context, int32_t cascadeIndex,
                           int32_t cellWidth, int32_t cellHeight, const MinMaxBox& receiversAndCasters,
                           const LightComponent& light, ShadowCascade& out);
bool SetupSpotShadowMatrices(RenderDevice& device, const LightComponent& light, Matrix4x4& out);
void SetupPointShadowFace(RenderDevice& device, const Vector3& position, float range, int32_t face,
                          Matrix4x4& outViewProjection, Vector3& outDirection);

// --- Receiver values and keywords ---
void SetCascadeConstants(RenderDevice& device, const Matrix4x4 matrices[4], const float splitDistances[5],
                         const float cascadeSpheres[4][4]);
void SetShadowKeywords(int32_t lightType, int32_t shadowType, bool screenSpace, bool softAllowed);
void ResetShadowKeywords();
void ComputeShadowFadeVectors(CameraComponent& camera, float strength, float fade[4], float sphere[4]);
bool AreShadowsSupported();
// The quality level's shadows setting and cascade count through the
// shadow services.
int32_t GetQualityShadowMode();
int32_t GetQualityShadowCascades();
int32_t GetQualityShadowProjection();

// The clip-to-texture bias: [-1, 1] onto [0, 1] on x, y and z.
Matrix4x4 ShadowTextureBiasMatrix();
// The light's world axes (right, up, forward).
void GetLightAxes(const LightComponent& light, Vector3& right, Vector3& up, Vector3& forward);

// Renders the light's shadow map; null (the light draws unshadowed) when
// there are no receivers, no cube support, no memory budget, no texture or
// no casters. `record` (optional) receives what was done.
ObjectBase* RenderShadowMapTexture(LightCullContext& context, const MinMaxBox& receivers, bool excludeLightmapped,
                                   LightComponent& light, Matrix4x4 matrices[4], ShadowRenderRecord* record = nullptr);

// The record of the last RenderShadowMapTexture call (tests, statistics).
const ShadowRenderRecord& GetLastShadowRenderRecord();

}  // namespace orrery
