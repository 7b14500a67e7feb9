/*
 * Turns one light and the region that receives its shadow into a rendered shadow map, plus the
 * world-to-texture matrices that read it. RenderShadowMapTexture drives the work: it picks
 * cascades and size, shrinks the map to a memory budget, takes a pooled texture, collects casters,
 * and then draws a spot map, a cascade atlas or six cube faces. For a directional light,
 * DrawCascades fits each slice of the view with FitDirectionalCascade before it culls and draws.
 * The context carries splits, spheres and size shift from step to step, so SetupShadowCascades has
 * to run before the size is computed. Separate helpers load the shader constants, keywords and
 * fade vectors that go with shadows.
 */
#include "render/shadows/ShadowMaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/shadows/ShadowCasters.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

// Table of callbacks into other subsystems. Entries may be null one by one, so each use below
// tests its pointer first and falls back to a default or does nothing.
ShadowServices gServices;
// Copy of the record of the latest RenderShadowMapTexture call. It is reset on entry there, so an
// early return leaves a blank record and not the previous light's.
ShadowRenderRecord gLastRecord;

// Render-texture codes as the texture subsystem numbers them.
constexpr int32_t kShadowFormatColor = 0;
constexpr int32_t kShadowFormatDepth = 1;
constexpr int32_t kShadowFormatCompared = 3;
constexpr int32_t kShadowDepthBuffer16 = 1;
constexpr int32_t kShadowDimension2D = 2;
constexpr int32_t kShadowDimensionCube = 4;
constexpr int32_t kShadowPoolCube = 1;
constexpr int32_t kShadowPoolLinear = 1;

// Sizes read from floats that content and scripts shape are bounded
// before they become integers.
constexpr float kLargestMapSide = 16777216.0f;

// The negated comparison also sends NaN to 0, which a plain value <= 0 test would let through to
// the cast. The upper bound, 2^24, is exactly representable as a float.
int32_t BoundedInt(float value) {
  if (!(value > 0.0f)) return 0;
  return static_cast<int32_t>(std::min(value, kLargestMapSide));
}

// Smallest power of two not below v: subtracting 1 and smearing the top bit downwards gives all
// ones, and adding 1 carries. 1000 becomes 999, then 1023, then 1024, while 1024 stays 1024. Zero
// wraps to all ones and back to 0, which GetShadowMapSize then raises to its minimum.
int32_t NextPowerOfTwo(int32_t v) {
  uint32_t x = static_cast<uint32_t>(v) - 1u;
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return static_cast<int32_t>(x + 1u);
}

// A positive shift halves the size that many times and a negative one doubles it: 2048 with shift
// 1 gives 1024. The limits on the count keep the shift itself below the width of the integer.
int32_t ShiftBy(int32_t size, int32_t shift) {
  if (shift >= 0) return size >> std::min(shift, 30);
  return size << std::min(-shift, 8);
}

bool HighVideoMemory() { return GetGraphicsCapabilities().videoMemoryMB >= kShadowHighVideoMemoryMB; }

void SetVector(BuiltinShaderValues& values, int32_t index, float x, float y, float z, float w) {
  values.vectors[index][0] = x;
  values.vectors[index][1] = y;
  values.vectors[index][2] = z;
  values.vectors[index][3] = w;
}

void SetGlobalVector(const char* name, float x, float y, float z, float w) {
  if (gServices.setGlobalVector != nullptr) gServices.setGlobalVector(name, x, y, z, w);
}

void SetKeyword(int32_t index, bool on) {
  if (gServices.setKeyword != nullptr) gServices.setKeyword(kShadowKeywordNames[index], on);
}

// A frame of three axes and an origin as a light-to-world matrix.
Matrix4x4 FrameMatrix(const Vector3& origin, const Vector3& right, const Vector3& up, const Vector3& forward) {
  Matrix4x4 m;
  m.SetPositionAndAxes(origin, right, up, forward);
  return m;
}

// The world-to-view matrix of a light frame looking along its +Z (the view
// looks down its -Z, as every projection here expects).
Matrix4x4 ViewOfFrame(const Matrix4x4& frame) {
  // A frame that cannot be inverted falls back to identity, so the view holds defined numbers in
  // that case too.
  Matrix4x4 inverse;
  if (!InvertMatrix4x4Affine(frame, inverse)) inverse.SetIdentity();
  Matrix4x4 flip;
  flip.SetScale(Vector3(1.0f, 1.0f, -1.0f));
  Matrix4x4 view;
  // The flip stands on the left, so it acts after the world-to-frame step and negates only z. A
  // point 5 units ahead of the frame along its +Z ends at view z = -5.
  MultiplyMatrix4x4(flip, inverse, view);
  return view;
}

// fmod keeps the sign of x, so subtracting the result moves a coordinate towards zero onto a
// multiple of t: -2.3 with t = 0.5 gives -0.3, and the coordinate becomes -2.0. A step of zero or
// less means no snapping.
float RemainderWithSign(float x, float t) { return t > 0.0f ? std::fmod(x, t) : 0.0f; }

bool IsPerspective(const LightCullContext& context) {
  return context.camera != nullptr && !context.camera->IsOrthographic();
}

}  // namespace

void SetShadowServices(const ShadowServices& services) { gServices = services; }
const ShadowServices& GetShadowServices() { return gServices; }

const ShadowRenderRecord& GetLastShadowRenderRecord() { return gLastRecord; }

int32_t GetQualityShadowMode() {
  const int32_t mode = gServices.qualityShadowMode != nullptr ? gServices.qualityShadowMode() : 0;
  return std::clamp(mode, 0, 2);
}

int32_t GetQualityShadowCascades() {
  // Counts round down to one that the atlas layout in DrawCascades handles: 3 becomes 2, anything
  // above 4 becomes 4, and zero, negative or unavailable counts become 1.
  const int32_t count = gServices.qualityShadowCascades != nullptr ? gServices.qualityShadowCascades() : 1;
  if (count >= 4) return 4;
  return count >= 2 ? 2 : 1;
}

// Answers exactly 0 or 1. 1 selects the stable fit, a sphere around each slice, and 0 the close
// fit to receivers and casters; FitDirectionalCascade and DrawCascades both branch on it and must
// agree.
int32_t GetQualityShadowProjection() {
  const LightServices& services = GetLightServices();
  return services.qualityShadowProjection != nullptr && services.qualityShadowProjection() != 0 ? 1 : 0;
}

// Maps clip space -1..1 to texture space 0..1 on the three axes as 0.5 * v + 0.5, so -1 becomes 0
// and 1 becomes 1. It has to be the last factor applied after projection and view.
Matrix4x4 ShadowTextureBiasMatrix() {
  Matrix4x4 bias = Matrix4x4::Identity();
  bias.m[0] = bias.m[5] = bias.m[10] = 0.5f;
  bias.m[12] = bias.m[13] = bias.m[14] = 0.5f;
  return bias;
}

// The axes are normalised, so a scale in the light's transform does not leak into distances
// measured along them. A matrix without an inverse, or a collapsed axis, falls back to the
// matching world axis.
void GetLightAxes(const LightComponent& light, Vector3& right, Vector3& up, Vector3& forward) {
  Matrix4x4 lightToWorld;
  if (!InvertMatrix4x4Affine(light.GetWorldToLight(), lightToWorld)) lightToWorld.SetIdentity();
  right = NormalizeVector3Safe(lightToWorld.GetAxisColumn(0), Vector3(1.0f, 0.0f, 0.0f));
  up = NormalizeVector3Safe(lightToWorld.GetAxisColumn(1), Vector3(0.0f, 1.0f, 0.0f));
  forward = NormalizeVector3Safe(lightToWorld.GetAxisColumn(2), Vector3(0.0f, 0.0f, 1.0f));
}

// Size in texels before any memory limit. context.sizeShift must already be set by
// SetupShadowCascades. A spot light whose screen rect is 0.5 by 0.25 in a 1920 x 1080 viewport
// takes the larger side, 960, doubles it to 1920 and rounds up to 2048; shift 1 makes that 1024,
// before the minimum and the cap apply.
int32_t GetShadowMapSize(const LightComponent& light, const LightCullContext& context) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const bool high = HighVideoMemory();
  const float w = context.viewportWidth;
  const float h = context.viewportHeight;
  const Rect& rect = light.GetScreenRect();
  const int32_t shift = context.sizeShift;
  int32_t size = 0;
  int32_t minimum = kOtherShadowMinimum;
  int32_t cap = 0;
  switch (light.GetType()) {
    case kLightSpot:
      cap = std::min(high ? kSpotShadowCapHigh : kSpotShadowCapLow, caps.maxTextureSize);
      size = ShiftBy(NextPowerOfTwo(BoundedInt(2.0f * std::max(rect.width * w, rect.height * h))), shift);
      minimum = kSpotShadowMinimum;
      break;
    case kLightDirectional:
      cap = std::min(high ? kDirectionalShadowCapHigh : kDirectionalShadowCapLow, caps.maxTextureSize);
      // The larger viewport side is cut to whole pixels before the factor is applied, and the
      // product is bounded again before it is rounded up to a power of two.
      size = ShiftBy(NextPowerOfTwo(BoundedInt(static_cast<float>(BoundedInt(std::max(w, h))) *
                                               kDirectionalShadowSizeFactor)),
                     shift);
      minimum = kDirectionalShadowMinimum;
      break;
    case kLightPoint:
      cap = std::min(high ? kPointShadowCapHigh : kPointShadowCapLow, caps.maxCubeMapSize);
      size = ShiftBy(NextPowerOfTwo(BoundedInt(std::max(rect.width * w, rect.height * h))), shift);
      minimum = kPointShadowMinimum;
      break;
    default: return kOtherShadowMinimum;
  }
  // An empty screen rect gives size 0 and leaves here with the type's minimum.
  if (size < minimum) return minimum;
  return std::min(size, cap);
}

// Fills entries 0 to count only; SetupShadowCascades extends the rest. Ratios are shares of the
// near-to-far range, and cascade i covers the span from entry i to entry i + 1.
void ComputeCascadeSplits(float nearDistance, float farDistance, int32_t count, float distances[5],
                          float ratios[5]) {
  count = std::clamp(count, 1, kMaxShadowCascades);
  distances[0] = nearDistance;
  distances[count] = farDistance;
  ratios[0] = 0.0f;
  ratios[count] = 1.0f;
  if (count == 2) ratios[1] = kTwoCascadeSplit;
  if (count == 4) {
    for (int32_t i = 0; i < 3; ++i) ratios[i + 1] = kFourCascadeSplits[i];
  }
  if (count == 3) {
    // Not a count the quality level offers; split evenly all the same.
    ratios[1] = 1.0f / 3.0f;
    ratios[2] = 2.0f / 3.0f;
  }
  // Distances follow linearly from the ratios: near 1, far 31 and a ratio of 1/3 put the split at
  // 11. The end points were stored directly above and carry no rounding.
  for (int32_t i = 1; i < count; ++i) distances[i] = nearDistance + (farDistance - nearDistance) * ratios[i];
}

// Resets the per-light part of the context. Matrices of unused cascades are zeroed, while those
// below cascadeCount keep what the caller passed in until the drawing code writes them.
void SetupShadowCascades(LightCullContext& context, const LightComponent& light, Matrix4x4 matrices[4]) {
  // Resolution 3 gives shift 0, the full size, and resolution 0 gives shift 3, an eighth of it.
  // Values outside 0..3 are clamped first.
  context.sizeShift = 3 - std::clamp(light.GetShadowResolution(), 0, 3);
  RenderDevice* device = GetRenderDevice();
  if (light.GetType() == kLightDirectional && IsPerspective(context)) {
    // Splitting is kept to directional lights under a perspective camera, and the GLES2 renderer
    // gets a single cascade whatever the quality level asks for.
    const bool gles2 = device != nullptr && device->GetRendererKind() == kRendererGles2;
    context.cascadeCount = gles2 ? 1 : GetQualityShadowCascades();
    ComputeCascadeSplits(context.nearDistance, context.shadowDistance, context.cascadeCount, context.splitDistances,
                         context.splitRatios);
  } else {
    context.cascadeCount = 1;
    context.splitDistances[0] = context.nearDistance;
    context.splitDistances[1] = context.shadowDistance;
    context.splitRatios[0] = 0.0f;
    context.splitRatios[1] = 1.0f;
  }
  // Entries beyond the last cascade continue outwards by a fixed factor, so the five distances and
  // ratios hold defined values whatever the count.
  for (int32_t i = context.cascadeCount + 1; i <= 4; ++i) {
    context.splitDistances[i] = context.splitDistances[i - 1] * kCascadeSplitExtension;
    context.splitRatios[i] = context.splitRatios[i - 1] * kCascadeSplitExtension;
  }
  // Preset for cascades without a bounding sphere. DrawCascades overwrites an entry only for a
  // fitted cascade in stable mode.
  for (int32_t i = 0; i < 4; ++i) {
    context.cascadeSpheres[i][0] = context.cascadeSpheres[i][1] = context.cascadeSpheres[i][2] = 0.0f;
    context.cascadeSpheres[i][3] = kNoCascadeSphereRadiusSquared;
  }
  for (int32_t i = context.cascadeCount; i < 4; ++i) std::memset(matrices[i].m, 0, sizeof(matrices[i].m));
}

// Computes one cascade's light view, orthographic projection and texture matrix. On failure it
// returns false with `out` possibly half written; `out.fitted` is set to 1 only at the very end,
// and that flag is what DrawCascades tests.
bool FitDirectionalCascade(const MinMaxBox& receivers, const LightCullContext& context, int32_t cascadeIndex,
                           int32_t cellWidth, int32_t cellHeight, const MinMaxBox& receiversAndCasters,
                           const LightComponent& light, ShadowCascade& out) {
  CameraComponent* camera = context.camera;
  if (camera == nullptr || cascadeIndex < 0 || cascadeIndex >= kMaxShadowCascades || cellWidth <= 0 ||
      cellHeight <= 0) {
    return false;
  }
  const bool stable = GetQualityShadowProjection() == 1;
  const float nearDistance = context.nearDistance;
  const float farDistance = context.farDistance;
  if (!(farDistance > nearDistance)) return false;

  // 1-2: the share of the view range the shadows cover.
  float scale = 1.0f;
  Matrix4x4 cameraProjection;
  camera->MakeProjectionWithClip(nearDistance, farDistance, cameraProjection);
  Matrix4x4 inverseProjection;
  if (!InvertMatrix4x4Full(cameraProjection, inverseProjection)) return false;
  if (stable) {
    Vector3 corner;
    TransformPointProjective(inverseProjection, Vector3(1.0f, 1.0f, 1.0f), corner);
    // l is the length of the ray to a far corner divided by the far distance. In units where the
    // shadow distance is 1, picture a sphere centred on the view axis at depth a with radius 1 -
    // a. Solving s²l² - 2sa + a² = (1 - a)² for s gives the depth at which the corner ray leaves
    // that sphere. With l = 1.25 and a = 0.5, root is 0.25 and scale is 1 / 1.5625 = 0.64. A
    // negative root means no crossing, and scale stays 1.
    const float l = Magnitude(corner) / farDistance;
    const float a = ShadowCullSphereFraction(*camera);
    const float root = (1.0f - a) * (1.0f - a) * l * l - a * a * l * l + a * a;
    if (l > 0.0f && root >= 0.0f) scale = (a + std::sqrt(root)) / (l * l);
  }
  // Share of the near-to-far range that the shadows reach. Near 1, far 101, shadow distance 41 and
  // scale 1 give 0.4. The negated test below also rejects NaN.
  const float c = (scale * context.shadowDistance - nearDistance) / (farDistance - nearDistance);
  if (!(c > kCascadeSliceThreshold)) return false;

  // 3: the cascade's slice of the view frustum.
  Vector3 corners[8];
  // The stable fit works on view-space corners, so for fixed clip distances the size of the slice
  // does not depend on where the camera stands or looks. The close fit needs world-space corners
  // because it clips against world boxes.
  FrustumCornersFromMatrix(stable ? inverseProjection : context.clipToWorld, corners);
  // Split ratios are shares of the shadowed part, so c converts them to shares of near..far. With
  // c = 0.4, a cascade from 0.25 to 0.5 takes 0.1 to 0.2, which for near 1 and far 101 is 11 to 21
  // units.
  const float a0 = context.splitRatios[cascadeIndex] * c;
  const float a1 = context.splitRatios[cascadeIndex + 1] * c;
  Vector3 slice[8];
  SliceFrustumCorners(corners, a0, a1, slice);
  out.nearDistance = nearDistance + (farDistance - nearDistance) * a0;
  out.farDistance = nearDistance + (farDistance - nearDistance) * a1;

  Vector3 right;
  Vector3 up;
  Vector3 forward;
  GetLightAxes(light, right, up, forward);

  // 4: close fit keeps only what lies inside the receivers and casters.
  std::vector<Vector3> hull;
  if (!stable) {
    ClipFrustumToBoundsAndExtrude(slice, forward, receiversAndCasters, hull);
    // The slice holds nothing that casts or receives. View and projection still get valid
    // placeholder values, and the cascade stays unfitted and is skipped when drawing.
    if (hull.empty()) {
      out.view.SetIdentity();
      out.projection.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 10.0f);
      return false;
    }
  }

  // 5-6: a light frame before the receivers, and the depth range of
  // everything that casts or receives.
  const Vector3 receiverCentre = receivers.GetCenter();
  const float receiverRadius = Magnitude(receivers.max - receivers.min) * 0.5f;
  // A provisional origin for measuring extents. It cancels out when the centre is rebuilt from
  // those extents below, and the final eye is placed separately.
  const Vector3 eye = receiverCentre - forward * (receiverRadius * kShadowEyeRadiusFactor);
  // Depth covers casters as well as receivers; an object between the light and the receivers would
  // otherwise be cut off by the near plane and throw no shadow.
  MinMaxBox depthBox = receiversAndCasters;
  depthBox.Encapsulate(receivers);
  Vector3 boxCorners[8];
  MinMaxBoxCorners(depthBox, boxCorners);
  float zMin = kLargestFloat;
  float zMax = -kLargestFloat;
  for (const Vector3& p : boxCorners) {
    const float z = Dot(p - eye, forward);
    zMin = std::min(zMin, z);
    zMax = std::max(zMax, z);
  }

  // 7: the extent in the light's plane.
  float xMin = kLargestFloat;
  float xMax = -kLargestFloat;
  float yMin = kLargestFloat;
  float yMax = -kLargestFloat;
  if (stable) {
    Vector3 centre;
    float radius = 0.0f;
    BoundingSphereOfFrustumSlice(slice, centre, radius);
    // The centre is still in view space here, so |z| + radius is the sphere's deepest reach from
    // the camera. It replaces the slice's far distance, limited to the shadow distance.
    out.farDistance = std::min(std::fabs(centre.z) + radius, context.shadowDistance);
    const Vector3 worldCentre = camera->GetCameraToWorldMatrix().MultiplyPoint3(centre);
    out.sphereCentre = worldCentre;
    out.sphereRadius = radius;
    // Extents are taken around the sphere, so they are square and the same size whichever way the
    // light's axes are turned.
    const float x = Dot(worldCentre - eye, right);
    const float y = Dot(worldCentre - eye, up);
    xMin = x - radius;
    xMax = x + radius;
    yMin = y - radius;
    yMax = y + radius;
  } else {
    for (const Vector3& p : hull) {
      const float x = Dot(p - eye, right);
      const float y = Dot(p - eye, up);
      xMin = std::min(xMin, x);
      xMax = std::max(xMax, x);
      yMin = std::min(yMin, y);
      yMax = std::max(yMax, y);
    }
  }

  // 8: snapped to whole texels of the cell.
  const float halfWidth = std::max((xMax - xMin) * 0.5f, 1e-4f);
  const float halfHeight = std::max((yMax - yMin) * 0.5f, 1e-4f);
  // A flat scene (receivers only, in one plane) still needs some depth.
  const float halfDepth = std::max((zMax - zMin) * 0.5f, 0.01f * (1.0f + receiverRadius));
  Vector3 centre = eye + right * ((xMin + xMax) * 0.5f) + up * ((yMin + yMax) * 0.5f) + forward * ((zMin + zMax) * 0.5f);
  // World size of one shadow texel: a half width of 10 across a 1024-texel cell gives 20 / 1024,
  // about 0.0195 units.
  const float texelWidth = 2.0f * halfWidth / static_cast<float>(cellWidth);
  const float texelHeight = 2.0f * halfHeight / static_cast<float>(cellHeight);
  // Moving the centre only in whole texels keeps shadow edges from shimmering while the camera
  // moves: with a texel of 0.5 a coordinate of 7.3 drops to 7.0. The two axes are perpendicular,
  // so the second correction does not disturb the first.
  centre -= right * RemainderWithSign(Dot(centre, right), texelWidth);
  centre -= up * RemainderWithSign(Dot(centre, up), texelHeight);
  // Seen from this eye, casters and receivers lie between halfDepth * (kShadowEyeDepthFactor - 1)
  // and halfDepth * (kShadowEyeDepthFactor + 1). The near and far factors used below must enclose
  // that span, so the three constants can only be changed together.
  const Vector3 fittedEye = centre - forward * (halfDepth * kShadowEyeDepthFactor);

  // 9: the projection and the matrices.
  out.lightFrame = FrameMatrix(fittedEye, right, up, forward);
  out.view = ViewOfFrame(out.lightFrame);
  out.projectionNear = halfDepth * kShadowProjectionNearFactor;
  out.projectionFar = halfDepth * kShadowProjectionFarFactor;
  out.projection.SetOrtho(-halfWidth, halfWidth, -halfHeight, halfHeight, out.projectionNear, out.projectionFar);
  MultiplyMatrix4x4(out.projection, out.view, out.viewProjection);
  MultiplyMatrix4x4(ShadowTextureBiasMatrix(), out.viewProjection, out.textureMatrix);
  out.fitted = 1;
  return true;
}

// Sets the device's projection, view and bias for a spot light and writes the world-to-texture
// matrix to `out`. The near plane is a fixed share of the range, so depth precision scales with
// the light. The bias goes in unscaled, unlike the directional path, which multiplies it by the
// projection's depth scale.
bool SetupSpotShadowMatrices(RenderDevice& device, const LightComponent& light, Matrix4x4& out) {
  Matrix4x4 flip;
  flip.SetScale(Vector3(1.0f, 1.0f, -1.0f));
  Matrix4x4 view;
  MultiplyMatrix4x4(flip, light.GetWorldToLight(), view);
  const float range = light.GetRange();
  const float nearPlane = range * kSpotShadowNearFactor;
  Matrix4x4 projection;
  projection.SetPerspectiveCotangent(light.GetSpotCotangent(), nearPlane, range);
  device.SetProjectionMatrix(projection.m);
  device.SetViewMatrix(view.m);
  SetVector(device.GetBuiltinValues(), kShadowBiasVector, light.GetShadows().bias, 0.0f, 0.0f, 0.0f);
  Matrix4x4 viewProjection;
  MultiplyMatrix4x4(projection, view, viewProjection);
  MultiplyMatrix4x4(ShadowTextureBiasMatrix(), viewProjection, out);
  SetGlobalVector(kShadowProjectionRangeName, nearPlane, range, 0.0f, 0.0f);
  return true;
}

// Sets the device up for one cube face and hands back its view-projection for culling and its
// direction for drawing. A face index outside 0..5 is clamped.
void SetupPointShadowFace(RenderDevice& device, const Vector3& position, float range, int32_t face,
                          Matrix4x4& outViewProjection, Vector3& outDirection) {
  // +X, -X, +Y, -Y, +Z, -Z: the direction each face looks along and the
  // cube map's up vector for it.
  static const Vector3 kDirections[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  static const Vector3 kUps[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
  face = std::clamp(face, 0, 5);
  const Vector3 forward = kDirections[face];
  const Vector3 up = kUps[face];
  // Follows from the two tables: for +X, forward (1, 0, 0) and up (0, -1, 0) give right (0, 0,
  // -1).
  const Vector3 right = Cross(forward, up);
  Matrix4x4 view = Matrix4x4::Identity();
  // The third row is -forward because the view looks down -Z. The fourth column moves the light to
  // the origin, so a point 5 units out along the face direction gets view z = -5.
  const Vector3 rows[3] = {right, up, -forward};
  for (int32_t row = 0; row < 3; ++row) {
    view.Get(row, 0) = rows[row].x;
    view.Get(row, 1) = rows[row].y;
    view.Get(row, 2) = rows[row].z;
    view.Get(row, 3) = -Dot(rows[row], position);
  }
  const float nearPlane = range * kPointShadowNearFactor;
  Matrix4x4 projection;
  projection.SetPerspective(kPointShadowFieldOfView, 1.0f, nearPlane, range);
  device.SetProjectionMatrix(projection.m);
  device.SetViewMatrix(view.m);
  MultiplyMatrix4x4(projection, view, outViewProjection);
  outDirection = forward;
  SetGlobalVector(kShadowProjectionRangeName, nearPlane, range, 0.0f, 0.0f);
}

void SetCascadeConstants(RenderDevice& device, const Matrix4x4 matrices[4], const float splitDistances[5],
                         const float cascadeSpheres[4][4]) {
  BuiltinShaderValues& values = device.GetBuiltinValues();
  // Starts at 1: the slot of the first shadow matrix is not written by this function.
  for (int32_t i = 1; i < 4; ++i) std::memcpy(values.matrices[kShadowMatrix + i], matrices[i].m, sizeof(float) * 16);
  // Component i of the near and far vectors belongs to cascade i. The far vector is the same list
  // moved on by one entry, since each cascade ends where the next begins.
  SetVector(values, kCascadeNearVector, splitDistances[0], splitDistances[1], splitDistances[2], splitDistances[3]);
  SetVector(values, kCascadeFarVector, splitDistances[1], splitDistances[2], splitDistances[3], splitDistances[4]);
  for (int32_t i = 0; i < 4; ++i) {
    SetVector(values, kCascadeSphereVector + i, cascadeSpheres[i][0], cascadeSpheres[i][1], cascadeSpheres[i][2],
              cascadeSpheres[i][3]);
  }
  // Repeats the fourth component of the spheres in a single vector. DrawCascades stores squared
  // radii there, so they compare with squared distances.
  SetVector(values, kCascadeRadiiVector, cascadeSpheres[0][3], cascadeSpheres[1][3], cascadeSpheres[2][3],
            cascadeSpheres[3][3]);
}

// Leaves exactly one of keywords 1, 2 and 3 on. Screen-space sampling is tested first and so wins
// over the point-light case. Keyword 6 is cleared up front and returns only for a spot or
// directional map read directly on hardware with native shadow maps.
void SetShadowKeywords(int32_t lightType, int32_t shadowType, bool screenSpace, bool softAllowed) {
  SetKeyword(0, false);
  SetKeyword(6, false);
  SetKeyword(4, shadowType == kShadowsSoft && softAllowed);
  SetKeyword(5, lightType == kLightDirectional && shadowType != kShadowsNone && GetQualityShadowProjection() == 1);
  if (screenSpace) {
    SetKeyword(2, true);
    SetKeyword(1, false);
    SetKeyword(3, false);
  } else if (lightType == kLightPoint) {
    SetKeyword(3, true);
    SetKeyword(1, false);
    SetKeyword(2, false);
  } else {
    SetKeyword(1, true);
    SetKeyword(2, false);
    SetKeyword(3, false);
    if (GetGraphicsCapabilities().hasNativeShadowMaps != 0) SetKeyword(6, true);
  }
}

// Back to the unshadowed state: keyword 0 is the only one on, the reverse of what
// SetShadowKeywords does with it.
void ResetShadowKeywords() {
  SetKeyword(0, true);
  for (int32_t i = 1; i < kShadowKeywordCount; ++i) SetKeyword(i, false);
}

void ComputeShadowFadeVectors(CameraComponent& camera, float strength, float fade[4], float sphere[4]) {
  const float d = GetEffectiveShadowDistance(camera);
  Vector3 centre = camera.GetPosition();
  float radius = d;
  const bool valid = GetShadowCullSphere(camera, centre, radius);
  const float far = camera.GetFarClip();
  if (radius > 0.0f && d > 0.0f) {
    const float dg = d * kShadowFadeShare;
    // fade[2] and fade[3] are slope and offset of a ramp over distance that is 0 at radius - dg
    // and 1 at radius. With radius 100 and dg 20 they are 0.05 and -4, so 80 gives 0 and 100 gives
    // 1.
    fade[0] = 1.0f - strength;
    fade[1] = far / d;
    fade[2] = 1.0f / dg;
    fade[3] = -(radius - dg) / dg;
  } else {
    // Without a usable distance the ramp becomes the constant 1, the value it otherwise reaches at
    // the radius, and the divisions by d and dg are avoided.
    fade[0] = 1.0f - strength;
    fade[1] = kFarViewDepth;
    fade[2] = 0.0f;
    fade[3] = 1.0f;
  }
  sphere[0] = centre.x;
  sphere[1] = centre.y;
  sphere[2] = centre.z;
  sphere[3] = valid ? 1.0f : 0.0f;
}

bool AreShadowsSupported() {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // Every condition is required, cube targets included, even when a scene has no point light. The
  // depth format tested here is the one ShadowMapFormat falls back to.
  return caps.hasShadows != 0 && caps.shaderLevel >= 20 && caps.hasFramebufferObjects != 0 &&
         caps.hasCubeRenderTargets != 0 && caps.renderTextureFormats[kShadowFormatDepth] != 0;
}

namespace {

int32_t ShadowMapFormat() {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  return caps.renderTextureFormats[kShadowFormatCompared] != 0 ? kShadowFormatCompared : kShadowFormatDepth;
}

// The memory budget of one map in KB (never negative).
int64_t ShadowMemoryBudgetKB(const RenderDevice& device) {
  const float videoMB = GetGraphicsCapabilities().videoMemoryMB;
  const int64_t videoKB = static_cast<int64_t>(std::clamp(videoMB, 0.0f, 1.0e9f) * kShadowBudgetKBPerMB);
  const int64_t usedKB = device.GetRenderTargetMemory() / 1024;
  // Only a share of the memory not yet taken by render targets is granted to a single map, so the
  // answer shrinks as more targets are alive.
  return static_cast<int64_t>(static_cast<double>(videoKB - usedKB) * kShadowBudgetShare);
}

int64_t EstimateKB(int32_t w, int32_t h, int32_t format, int32_t dimension) {
  // Without an estimator the cost counts as 0, which fits any budget above zero.
  if (gServices.estimateTargetBytes == nullptr) return 0;
  return gServices.estimateTargetBytes(w, h, format, kShadowDepthBuffer16, dimension) / 1024;
}

void ReleaseTarget(ObjectBase* texture) {
  if (texture != nullptr && gServices.releaseTemporaryTarget != nullptr) gServices.releaseTemporaryTarget(texture);
}

// Draws the cascades of a directional light into cells of one texture. It goes in three passes:
// fit every cascade, let CullCascadeCasters mark which casters touch which, then draw. Culling
// reads the finished fits, so the passes cannot be merged into one loop.
void DrawCascades(RenderDevice& device, LightCullContext& context, const MinMaxBox& receivers,
                  const MinMaxBox& casterBounds, LightComponent& light, int32_t w, int32_t h, Matrix4x4 matrices[4],
                  ShadowCasterList& casters, const ShadowCasterPassList& passes, const Vector3& direction,
                  ShadowRenderRecord& record) {
  const int32_t count = context.cascadeCount;
  // Two cascades lie side by side and four form a 2 x 2 grid. In a 2048 x 2048 map with four,
  // cells are 1024 wide and cascade 3 starts at (1024, 1024).
  const int32_t columns = count == 2 || count == 4 ? 2 : 1;
  const int32_t rows = count == 4 ? 2 : 1;
  const int32_t cellWidth = w / columns;
  const int32_t cellHeight = h / rows;
  ShadowCascade cascades[kMaxShadowCascades];
  MinMaxBox both = casterBounds;
  both.Encapsulate(receivers);
  for (int32_t k = 0; k < count; ++k) {
    ShadowCascade& cascade = cascades[k];
    // FitDirectionalCascade can return before it touches these fields, so they need sensible
    // values beforehand.
    cascade.textureMatrix.SetIdentity();
    cascade.sphereCentre = Vector3();
    cascade.sphereRadius = kDefaultCascadeSphereRadius;
    FitDirectionalCascade(receivers, context, k, cellWidth, cellHeight, both, light, cascade);
    matrices[k] = cascade.textureMatrix;
    if (cascade.fitted != 0 && GetQualityShadowProjection() == 1) {
      context.cascadeSpheres[k][0] = cascade.sphereCentre.x;
      context.cascadeSpheres[k][1] = cascade.sphereCentre.y;
      context.cascadeSpheres[k][2] = cascade.sphereCentre.z;
      context.cascadeSpheres[k][3] = cascade.sphereRadius * cascade.sphereRadius;
    }
  }
  Vector3 right;
  Vector3 up;
  Vector3 forward;
  GetLightAxes(light, right, up, forward);
  Matrix4x4 rotation = Matrix4x4::Identity();
  // With the light's axes as rows, this matrix turns world directions into light-space ones.
  rotation.SetRows(right, up, forward);
  CullCascadeCasters(casters, cascades, count, rotation, direction, context);
  for (int32_t k = 0; k < count; ++k) {
    const ShadowCascade& cascade = cascades[k];
    // An unfitted cascade draws nothing, and its cell keeps the values of the clear made before
    // this call.
    if (cascade.fitted == 0) {
      matrices[k].SetIdentity();
      continue;
    }
    ++record.fittedCascades;
    device.SetProjectionMatrix(cascade.projection.m);
    device.SetViewMatrix(cascade.view.m);
    // Has to follow the two matrix calls, because the device frustum is derived from the matrices
    // just set.
    UpdateDeviceFrustum(device);
    // The projection's depth scale turns the light's bias (world units)
    // into an offset in texture depth.
    SetVector(device.GetBuiltinValues(), kShadowBiasVector,
              cascade.projection.Get(2, 2) * kDirectionalBiasFactor * light.GetShadows().bias, 1.0f, 0.0f, 0.0f);
    SetGlobalVector(kShadowProjectionRangeName, cascade.projectionNear, cascade.projectionFar, 0.0f, 0.0f);
    const int32_t column = k % columns;
    const int32_t row = k / columns;
    // Squeezes the 0..1 texture square into the cascade's cell. In column 1 of 2, x = 0.25 becomes
    // 0.25 * 0.5 + 0.5 = 0.625. It is applied after the bias matrix, so the offsets are in texture
    // units.
    Matrix4x4 cell = Matrix4x4::Identity();
    cell.m[0] = 1.0f / static_cast<float>(columns);
    cell.m[5] = 1.0f / static_cast<float>(rows);
    cell.m[12] = static_cast<float>(column) / static_cast<float>(columns);
    cell.m[13] = static_cast<float>(row) / static_cast<float>(rows);
    MultiplyMatrix4x4(cell, cascade.textureMatrix, matrices[k]);
    // With a single cascade the outermost ring of texels is left undrawn and keeps the cleared
    // depth.
    const int32_t border = count == 1 ? 1 : 0;
    device.SetViewport(column * cellWidth + border, row * cellHeight + border, cellWidth - 2 * border,
                       cellHeight - 2 * border);
    record.drawnPerCascade[k] = DrawShadowCasters(direction, k, casters, passes);
  }
}

}  // namespace

// Returns a pooled texture that the caller then holds, or null when there is nothing to shadow, no
// caster, or a failure noted in the record. The context's cascade data and `matrices` are outputs
// as well. On the first early return below, `recordOut` is left untouched.
ObjectBase* RenderShadowMapTexture(LightCullContext& context, const MinMaxBox& receivers, bool excludeLightmapped,
                                   LightComponent& light, Matrix4x4 matrices[4], ShadowRenderRecord* recordOut) {
  ShadowRenderRecord record;
  gLastRecord = record;
  RenderDevice* device = GetRenderDevice();
  // 1: nothing to receive the shadow.
  if (device == nullptr || !receivers.IsValid() || context.camera == nullptr) return nullptr;
  // 2-3: the size and the kind of texture.
  SetupShadowCascades(context, light, matrices);
  int32_t w = GetShadowMapSize(light, context);
  int32_t h = w;
  const bool point = light.GetType() == kLightPoint;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  int32_t format = ShadowMapFormat();
  int32_t dimension = kShadowDimension2D;
  if (point) {
    if (caps.hasCubeRenderTargets == 0 || caps.renderTextureFormats[kShadowFormatColor] == 0) {
      record.failure = kShadowFailureNoCube;
      gLastRecord = record;
      if (recordOut != nullptr) *recordOut = record;
      return nullptr;
    }
    format = kShadowFormatColor;
    dimension = kShadowDimensionCube;
  } else if (context.cascadeCount == 2) {
    // Two cells side by side in a map half as high as it is wide come out square.
    h = w / 2;
  }
  // 4: within the memory budget.
  const int64_t budget = ShadowMemoryBudgetKB(*device);
  // Halves both sides until the estimate is below the budget; an estimate equal to it is still too
  // large. The smallest-side test applies only after a halving, so a map that fits at once is
  // accepted at any size. A budget of zero lets no size through.
  while (EstimateKB(w, h, format, dimension) >= budget) {
    w /= 2;
    h /= 2;
    if (w <= kShadowSmallestHalvedSide || h <= kShadowSmallestHalvedSide) {
      record.failure = kShadowFailureBudget;
      gLastRecord = record;
      if (recordOut != nullptr) *recordOut = record;
      return nullptr;
    }
  }
  // 5: the texture.
  ObjectBase* texture = gServices.getTemporaryTarget != nullptr
                            ? gServices.getTemporaryTarget(w, h, kShadowDepthBuffer16, format,
                                                           point ? kShadowPoolCube : 0, kShadowPoolLinear)
                            : nullptr;
  // The pool may hand out a texture whose creation then fails, so it is given back before leaving;
  // ReleaseTarget accepts null.
  if (texture == nullptr || gServices.createTarget == nullptr || !gServices.createTarget(texture)) {
    ReleaseTarget(texture);
    record.failure = kShadowFailureTexture;
    gLastRecord = record;
    if (recordOut != nullptr) *recordOut = record;
    return nullptr;
  }
  record.mapWidth = w;
  record.mapHeight = h;
  record.cascadeCount = context.cascadeCount;
  // 6-7: the scripts' callback, then the casters (the transient nodes the
  // callback adds are dropped afterwards).
  GrowableArray<TransientRenderNode*>& transients = context.camera->GetTransientNodes();
  // Taken before the callback runs, so that only nodes added from here on are destroyed later and
  // the camera's earlier ones survive.
  const uint32_t transientCount = transients.Size();
  if (gServices.scriptShadowCallback != nullptr) gServices.scriptShadowCallback(light);
  // The caster lists live for this map only: the thread's frame stack.
  ShadowCasterList casters(kLabelTempScratch);
  ShadowCasterPassList passes(kLabelTempScratch);
  casters.Reserve(kCasterListReserve);
  passes.Reserve(kCasterListReserve);
  MinMaxBox casterBounds;
  casterBounds.InitEmpty();
  CollectShadowCasters(light, casterBounds, casters, passes, context, excludeLightmapped);
  record.casterCount = static_cast<int32_t>(casters.Size());
  // Not a failure: the record keeps its sizes and no error code, but the nodes and the texture
  // still have to be given back.
  if (casters.Size() == 0) {
    DestroyTransientNodes(transients, transientCount);
    ReleaseTarget(texture);
    gLastRecord = record;
    if (recordOut != nullptr) *recordOut = record;
    return nullptr;
  }
  {
    // 8: solid drawing from here on.
    LineFillModeScope solid(*device, false);
    // The bounds grow only by casters that also receive, so they can be empty although casters
    // exist. The receivers' box then stands in, and the cascade fit always starts from a valid
    // box.
    if (!casterBounds.IsValid()) casterBounds = receivers;
    Vector3 right;
    Vector3 up;
    Vector3 direction;
    GetLightAxes(light, right, up, direction);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const int32_t clearAll = kClearColor | kClearDepth | kClearStencil;
    if (!point) {
      // 9: spot and directional maps.
      if (gServices.activateTarget != nullptr) gServices.activateTarget(texture, -1);
      device->Clear(clearAll, white, 1.0f, 0);
      if (light.GetType() == kLightSpot) {
        SetupSpotShadowMatrices(*device, light, matrices[0]);
        // Reads the matrices that SetupSpotShadowMatrices has just put on the device, so the order
        // of these two calls matters.
        UpdateDeviceFrustum(*device);
        record.fittedCascades = 1;
        record.drawnPerCascade[0] = DrawShadowCasters(direction, 0, casters, passes);
      } else {
        DrawCascades(*device, context, receivers, casterBounds, light, w, h, matrices, casters, passes, direction,
                     record);
      }
    } else {
      // 10: the six faces of a point light's cube.
      const Vector3 position = light.GetWorldPosition();
      const float range = light.GetRange();
      // The reciprocal lets shaders scale distances to the range by multiplying; a light without
      // range sends 0 and avoids the division.
      SetVector(device->GetBuiltinValues(), kPointLightRangeVector, position.x, position.y, position.z,
                range > 0.0f ? 1.0f / range : 0.0f);
      // The receivers read the light's own bias, as a spot light's do;
      // otherwise they would read whatever map was drawn before this one.
      SetVector(device->GetBuiltinValues(), kShadowBiasVector, light.GetShadows().bias, 0.0f, 0.0f, 0.0f);
      for (int32_t face = 0; face < 6; ++face) {
        if (gServices.activateTarget != nullptr) gServices.activateTarget(texture, face);
        device->Clear(clearAll, white, 1.0f, 0);
        Matrix4x4 viewProjection;
        Vector3 faceDirection;
        SetupPointShadowFace(*device, position, range, face, viewProjection, faceDirection);
        UpdateDeviceFrustum(*device);
        Plane planes[6];
        ExtractFrustumPlanes(viewProjection, planes);
        // The cascade mask is reused as a per-face visibility flag. Mask 15, binary 1111, tests
        // planes 0 to 3 only, and bit 0 of the result is what DrawShadowCasters checks for cascade
        // 0. Each face overwrites the flags of the one before, so drawing must follow directly.
        for (ShadowCaster& caster : casters) {
          caster.cascadeMask = CenterExtentBoxIntersectsPlaneMask(*caster.bounds, planes, 15u) ? 1u : 0u;
        }
        record.drawnPerCascade[face] = DrawShadowCasters(faceDirection, 0, casters, passes);
      }
      record.fittedCascades = 6;
    }
  }
  // 11: transient nodes of the casters go.
  DestroyTransientNodes(transients, transientCount);
  gLastRecord = record;
  if (recordOut != nullptr) *recordOut = record;
  return texture;
}

}  // namespace orrery
