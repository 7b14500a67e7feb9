/*
 * Finds the renderers whose shadows can reach the visible range, sorts them into cascades, draws
 * them, and softens a collected shadow texture. CollectShadowCasters turns the camera frustum and
 * the light into a set of planes, lets the scene walk call TestCaster for the candidates, and
 * fills a caster list whose entries index into a separate pass list, so the two lists have to stay
 * together. CullCascadeCasters may then clear bits in each caster's cascadeMask, and
 * DrawShadowCasters draws the casters that still carry the bit of its cascade.
 * BlurScreenSpaceShadows uses none of these lists and works on a finished texture.
 */
#include "render/shadows/ShadowCasters.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/RenderLoopServices.h"
#include "render/shadows/ShadowMaps.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

// Frustum plane order: left, right, bottom, top, near, far. The outward axis
// of each plane in clip space.
const Vector3 kPlaneAxes[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
// The side planes in order around the frustum.
constexpr int32_t kSideCycle[4] = {0, 2, 1, 3};
constexpr int32_t kNearPlane = 4;
constexpr int32_t kFarPlane = 5;
// The caster volume of a light skips no plane of the camera's.
constexpr bool kLightVolumeSkips[6] = {false, false, false, false, false, false};

// Valid only for vectors with a single non-zero component, as in kPlaneAxes.
int32_t AxisIndex(const Vector3& axis) { return axis.x != 0.0f ? 0 : (axis.y != 0.0f ? 1 : 2); }

// The two ends of the clip-cube edge shared by planes a and b, in world
// space, each moved along its ray from the camera.
void EdgeEnds(int32_t a, int32_t b, const Matrix4x4& clipToWorld, const Vector3& cameraPosition, float nearScale,
              float farScale, Vector3 out[2]) {
  // Two planes with different axes fix two clip coordinates, and the third runs from -1 to 1 along
  // the edge. Left and top give (-1, 1, z) with ends at z = -1 and z = 1; left and near give (-1,
  // y, -1). Opposite planes share no edge and must not be passed.
  const Vector3 shared = kPlaneAxes[a] + kPlaneAxes[b];
  const int32_t used = (1 << AxisIndex(kPlaneAxes[a])) | (1 << AxisIndex(kPlaneAxes[b]));
  const int32_t third = (used & 1) == 0 ? 0 : ((used & 2) == 0 ? 1 : 2);
  Vector3 axis;
  axis[third] = 1.0f;
  for (int32_t i = 0; i < 2; ++i) {
    const Vector3 clip = i == 0 ? shared - axis : shared + axis;
    Vector3 world;
    TransformPointProjective(clipToWorld, clip, world);
    // Clip z is -1 on the near plane and 1 on the far plane, so an edge between two side planes
    // gets a different scale at each end.
    const float scale = clip.z < 0.0f ? nearScale : farScale;
    out[i] = cameraPosition + (world - cameraPosition) * scale;
  }
}

// Makes the plane through a frustum edge that also contains the light's direction, or its position
// if it has one. An edge that points along the light spans no plane: the cross product is too
// short, false is returned and the caller goes without that plane, which can only widen the
// volume. The negated comparison rejects NaN too.
bool MakeEdgePlane(const Vector3 ends[2], int32_t lightType, const Vector3& lightVector, const Plane& a,
                   const Plane& b, Plane& out) {
  Vector3 n;
  if (lightType == kLightDirectional) {
    n = Cross(ends[1] - ends[0], lightVector);
  } else {
    n = Cross(ends[1] - ends[0], lightVector - ends[0]);
  }
  const float length = Magnitude(n);
  if (!(length > kCasterCrossThreshold)) return false;
  n = n / length;
  out = Plane{n.x, n.y, n.z, -Dot(n, ends[0])};
  // The cross product's sign depends on the order of the ends. Turning the normal towards the sum
  // of the neighbours' normals keeps the inside on the positive side, as with the frustum planes.
  if (Dot(n, a.Normal() + b.Normal()) < 0.0f) out = Plane{-out.nx, -out.ny, -out.nz, -out.d};
  return true;
}

// What the scene walk hands the per-renderer test.
struct CasterQuery {
  // The pointers borrow the arguments of CollectShadowCasters and a query on its stack, so they
  // hold only during the scene walk.
  const LightCullContext* context = nullptr;
  const LightComponent* light = nullptr;
  ShadowCasterList* casters = nullptr;
  ShadowCasterPassList* passes = nullptr;
  MinMaxBox* casterBounds = nullptr;
  bool excludeLightmapped = false;
  uint32_t layerMask = 0;
  // Spot lights: the projection x view whose planes bound the cone.
  Matrix4x4 spotViewProjection = Matrix4x4::Identity();
};

// The tests that don't depend on the light's type, run before the geometric ones. The layer range
// check also protects the shift and the array lookup that follow.
bool PassesCasterPreTest(const SceneEntry& entry, const CasterQuery& query, const CenterExtentBox& bounds) {
  const RenderNodeData* node = entry.node;
  if (node == nullptr || node->castShadows == 0) return false;
  if (query.excludeLightmapped && node->HasLightmap()) return false;
  const int32_t layer = entry.layer;
  if (layer < 0 || layer >= 32 || (query.layerMask & (1u << layer)) == 0) return false;
  const LightCullContext& context = *query.context;
  const float distance = context.perLayerFarDistances[layer];
  // A layer distance of 0 or less means no limit for that layer.
  if (distance > 0.0f) {
    if (context.sphericalCulling != 0) {
      // Measured to the centre of the box, so a large object is dropped once its centre passes the
      // distance, even if its near side is still within it. The plane variant below tests the
      // whole box.
      if (SqrMagnitude(bounds.center - context.position) > distance * distance) return false;
    } else {
      Plane far = context.shadowPlanes[5];
      far.d = distance + context.planeOffset;
      if (!CenterExtentBoxIntersectsPlanes(bounds, &far, 1)) return false;
    }
  }
  return true;
}

// Falls back to the default material both for an empty slot and for an id that no longer resolves;
// null remains possible when there is no default either.
ObjectBase* SlotMaterial(const RenderNodeData& node, int32_t slot) {
  const RenderLoopServices& loop = GetRenderLoopServices();
  const InstanceId id = node.GetMaterialRef(slot);
  ObjectBase* material = id != 0 && loop.resolveMaterial != nullptr ? loop.resolveMaterial(id) : nullptr;
  if (material == nullptr && loop.defaultMaterial != nullptr) material = loop.defaultMaterial();
  return material;
}

// Appends the passes of one renderer as a contiguous range [first, end) of the pass list. A
// renderer with no caster pass in any slot adds nothing to either list and leaves the bounds
// alone.
void AddCaster(SceneEntry& entry, CasterQuery& query, bool growBounds) {
  RenderNodeData* node = entry.node;
  const ShadowServices& services = GetShadowServices();
  const int32_t first = static_cast<int32_t>(query.passes->Size());
  const int32_t slots = node->GetMaterialCount();
  for (int32_t slot = 0; slot < slots; ++slot) {
    ObjectBase* material = SlotMaterial(*node, slot);
    if (material == nullptr || services.hasShadowCasterPass == nullptr || !services.hasShadowCasterPass(material)) {
      continue;
    }
    query.passes->PushBack(ShadowCasterPass{node->GetSubsetIndex(slot), material});
  }
  const int32_t end = static_cast<int32_t>(query.passes->Size());
  if (end == first) return;
  // The caster points at the node's own bounds instead of copying them, so the node must outlive
  // the list. The mask starts as cascade 0 only.
  query.casters->PushBack(ShadowCaster{node, &node->worldBounds, first, end, 1u});
  if (growBounds) {
    query.casterBounds->Encapsulate(node->worldBounds.GetMin());
    query.casterBounds->Encapsulate(node->worldBounds.GetMax());
  }
}

bool TestCaster(void* userData, SceneEntry& entry, const CenterExtentBox& bounds) {
  CasterQuery& query = *static_cast<CasterQuery*>(userData);
  if (!PassesCasterPreTest(entry, query, bounds)) return false;
  const LightComponent& light = *query.light;
  switch (light.GetType()) {
    case kLightDirectional: {
      // A caster outside the camera's view is still added, because its shadow may fall into the
      // view, but it does not enlarge casterBounds.
      const bool inView = CenterExtentBoxIntersectsPlanes(bounds, query.context->cullPlanes, 6);
      AddCaster(entry, query, inView);
      return true;
    }
    case kLightPoint: {
      if (!SphereIntersectsCenterExtentBox(bounds, Sphere{light.GetWorldPosition(), light.GetRange()})) return false;
      AddCaster(entry, query, true);
      return true;
    }
    case kLightSpot: {
      if (!CenterExtentBoxIntersectsPlanes(bounds, light.GetSpotWorldPlanes(), 6)) return false;
      // The exact test in the renderer's own space.
      Matrix4x4 objectToClip;
      // With the object's matrix multiplied in, the extracted planes lie in object space, where
      // the local box fits tighter than the world box around a rotated object. The world-space
      // test above rejects most far objects without this matrix work.
      MultiplyMatrix4x4(query.spotViewProjection, entry.node->worldMatrix, objectToClip);
      Plane planes[6];
      ExtractFrustumPlanes(objectToClip, planes);
      if (!CenterExtentBoxIntersectsPlanes(entry.node->localBounds, planes, 6)) return false;
      AddCaster(entry, query, true);
      return true;
    }
    default: return false;
  }
}

// The pass layouts handed to the renderers, kept at stable addresses.
std::unordered_map<const VertexBatchLayout*, PassChannelSet>& CasterChannelSets() {
  // References into an unordered_map survive the insertion of further layouts, so a channel set
  // already handed to a renderer stays where it is.
  static std::unordered_map<const VertexBatchLayout*, PassChannelSet> sets;
  return sets;
}

}  // namespace

// Builds the volume in which an object can throw a shadow into the frustum. It keeps the frustum
// planes that no shadow can cross inwards, drops the others to leave the volume open towards the
// light, and closes the gaps with planes through the edges between a kept and a dropped plane.
// Plane normals point inwards.
void BuildCasterCullPlanes(const Plane planes[6], const Matrix4x4& clipToWorld, const Vector3& cameraPosition,
                           float nearScale, float farScale, int32_t lightType, const Vector3& lightVector,
                           CasterCullVolume& out, const bool skip[6]) {
  out.count = 0;
  bool selected[6] = {};
  bool silhouette[6] = {};
  Plane adjusted[6];
  for (int32_t i = 0; i < 6; ++i) {
    adjusted[i] = planes[i];
    if (lightType == kLightDirectional) {
      // With light going straight down, the bottom plane (normal up) gives -1 and is kept, since
      // nothing below the view can shadow it. The top plane gives 1 and is dropped, so objects
      // above still count.
      selected[i] = Dot(planes[i].Normal(), lightVector) < 0.0f;
      silhouette[i] = true;
    } else {
      const float s = planes[i].Distance(lightVector);
      selected[i] = s > kCasterPlaneFacingThreshold;
      // A kept plane that the light nearly touches makes no edge planes.
      silhouette[i] = !(selected[i] && s < kCasterSilhouetteThreshold);
      // A light slightly behind a kept plane would lie outside the volume. Subtracting the
      // negative distance moves the plane outwards until it passes through the light: s = -0.5
      // raises d by 0.5.
      if (selected[i] && s < 0.0f) adjusted[i].d -= s;
    }
    if (selected[i] && !skip[i] && out.count < kMaxCasterCullPlanes) out.planes[out.count++] = adjusted[i];
  }
  auto addEdge = [&](int32_t a, int32_t b) {
    // Running out of room leaves planes out, which makes the volume larger but loses no caster.
    if (out.count >= kMaxCasterCullPlanes) return;
    // Only an edge between a kept and a dropped plane lies on the outline seen from the light.
    if (selected[a] == selected[b] || !silhouette[a] || !silhouette[b]) return;
    Vector3 ends[2];
    EdgeEnds(a, b, clipToWorld, cameraPosition, nearScale, farScale, ends);
    Plane plane;
    if (MakeEdgePlane(ends, lightType, lightVector, planes[a], planes[b], plane)) out.planes[out.count++] = plane;
  };
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t a = kSideCycle[i];
    // skip is asked only about the first plane of the pair. A skipped side can still act as
    // neighbour of the near or far plane below, where its selected flag is needed.
    if (!skip[a]) addEdge(a, kSideCycle[(i + 1) % 4]);
  }
  for (const int32_t a : {kNearPlane, kFarPlane}) {
    if (skip[a]) continue;
    for (int32_t i = 0; i < 4; ++i) addEdge(a, kSideCycle[i]);
  }
}

void BuildLightCasterVolume(const Plane planes[6], const Matrix4x4& clipToWorld, const Vector3& cameraPosition,
                            float nearScale, float farScale, const LightComponent& light, CasterCullVolume& out) {
  const Vector3 vector = light.GetType() == kLightDirectional ? light.GetForward() : light.GetWorldPosition();
  BuildCasterCullPlanes(planes, clipToWorld, cameraPosition, nearScale, farScale, light.GetType(), vector, out,
                        kLightVolumeSkips);
}

// Appends to the lists and grows casterBounds without clearing them first, so the caller passes
// them in freshly reset. When it returns early they are untouched.
void CollectShadowCasters(const LightComponent& light, MinMaxBox& casterBounds, ShadowCasterList& casters,
                          ShadowCasterPassList& passes, const LightCullContext& context, bool excludeLightmapped) {
  CameraComponent* camera = context.camera;
  // Written as a negated comparison so that a NaN distance ends here as well.
  if (camera == nullptr || !(context.nearDistance < context.shadowDistance)) return;
  const uint32_t mask = camera->GetLayerFilter().bits & light.GetLayerFilter().bits;
  if (mask == 0 || light.GetType() == kLightBaked || light.IsBaked()) return;
  CasterCullVolume volume;
  // Pulls the far corners in to the shadow distance: far 1000 and shadow distance 50 give 0.05,
  // which moves a far corner to a twentieth of its way from the camera.
  const float farScale = context.farDistance > 0.0f ? context.shadowDistance / context.farDistance : 1.0f;
  BuildLightCasterVolume(context.shadowPlanes, context.clipToWorld, context.position, 1.0f, farScale, light, volume);

  CullingParameters params;
  BuildCullingParameters(*camera, params, false);
  // The camera's own planes are replaced after BuildCullingParameters has filled in the rest; in
  // the other order they would be overwritten again.
  for (int32_t i = 0; i < volume.count; ++i) params.planes[i] = volume.planes[i];
  params.planeCount = volume.count;
  // PassesCasterPreTest applies the layer distances itself, against the shadow planes.
  params.layerCullMode = kLayerCullNone;

  CasterQuery query;
  query.context = &context;
  query.light = &light;
  query.casters = &casters;
  query.passes = &passes;
  query.casterBounds = &casterBounds;
  query.excludeLightmapped = excludeLightmapped;
  query.layerMask = mask;
  if (light.GetType() == kLightSpot) {
    Matrix4x4 flip;
    // The projection looks along -z while the light shines along its +z, so z is mirrored between
    // the two.
    flip.SetScale(Vector3(1.0f, 1.0f, -1.0f));
    Matrix4x4 view;
    MultiplyMatrix4x4(flip, light.GetWorldToLight(), view);
    Matrix4x4 projection;
    projection.SetPerspectiveCotangent(light.GetSpotCotangent(), light.GetRange() * kSpotShadowNearFactor,
                                       light.GetRange());
    MultiplyMatrix4x4(projection, view, query.spotViewProjection);
  }
  GetRendererScene().CullAll(params, &TestCaster, &query, &camera->GetTransientNodes());
}

// Clears, for each fitted cascade, the bit of casters that cannot shadow its slice. A single
// cascade without the stable projection returns at once and keeps the mask of 1 from AddCaster.
void CullCascadeCasters(ShadowCasterList& casters, const ShadowCascade* cascades, int32_t cascadeCount,
                        const Matrix4x4& lightRotation, const Vector3& lightDirection,
                        const LightCullContext& context) {
  const bool stable = GetQualityShadowProjection() == 1;
  if (!stable && cascadeCount == 1) return;
  cascadeCount = std::clamp(cascadeCount, 1, kMaxShadowCascades);
  // Three cascades give binary 111, or 7.
  const uint32_t all = (1u << cascadeCount) - 1u;
  for (ShadowCaster& caster : casters) caster.cascadeMask = all;
  // The light's x and y axes. Comparing positions along these two alone ignores the depth along
  // the light, because a caster may stand anywhere between the light and the cascade.
  const Vector3 row0(lightRotation.Get(0, 0), lightRotation.Get(0, 1), lightRotation.Get(0, 2));
  const Vector3 row1(lightRotation.Get(1, 0), lightRotation.Get(1, 1), lightRotation.Get(1, 2));
  CameraComponent* camera = context.camera;
  const float cameraNear = context.nearDistance;
  const float cameraFar = context.farDistance;
  for (int32_t k = 0; k < cascadeCount; ++k) {
    const ShadowCascade& cascade = cascades[k];
    // Casters keep the bit of an unfitted cascade.
    if (cascade.fitted == 0) continue;
    const float sx = Dot(row0, cascade.sphereCentre);
    const float sy = Dot(row1, cascade.sphereCentre);
    CasterCullVolume volume;
    if (cascadeCount > 1 && camera != nullptr && cameraNear > 0.0f && cameraFar > 0.0f) {
      Plane planes[6];
      for (int32_t i = 0; i < 6; ++i) planes[i] = context.shadowPlanes[i];
      const Vector3 nearPoint = context.position + context.viewDirection * cascade.nearDistance;
      const Vector3 farPoint = context.position + context.viewDirection * cascade.farDistance;
      // The near and far planes keep their direction and are moved to the ends of this cascade's
      // slice.
      planes[kNearPlane].d = -Dot(planes[kNearPlane].Normal(), nearPoint);
      planes[kFarPlane].d = -Dot(planes[kFarPlane].Normal(), farPoint);
      // The side planes were already applied when the casters were collected, so only the cuts
      // between slices are new. Of three cascades the first is cut at its far end, the middle one
      // at both ends and the last at its near end.
      const bool skip[6] = {true, true, true, true, k == 0, k == cascadeCount - 1};
      BuildCasterCullPlanes(planes, context.clipToWorld, context.position, cascade.nearDistance / cameraNear,
                            cascade.farDistance / cameraFar, kLightDirectional, lightDirection, volume, skip);
    }
    const uint32_t bit = 1u << k;
    for (ShadowCaster& caster : casters) {
      const CenterExtentBox& bounds = *caster.bounds;
      if (stable) {
        const float dx = Dot(row0, bounds.center) - sx;
        const float dy = Dot(row1, bounds.center) - sy;
        // The length of the extent is the radius of a sphere around the box. Extent (3, 4, 0)
        // gives 5, and with a cascade radius of 10 a caster 16 away is dropped (256 > 225).
        const float reach = Magnitude(bounds.extent) + cascade.sphereRadius;
        if (dx * dx + dy * dy > reach * reach) caster.cascadeMask &= ~bit;
      }
      if (cascadeCount > 1 && (caster.cascadeMask & bit) != 0 &&
          !CenterExtentBoxIntersectsPlanes(bounds, volume.planes, volume.count)) {
        caster.cascadeMask &= ~bit;
      }
    }
  }
}

// Draws into whatever target and view the device has at the time and returns the number of
// casters, not of passes. The cascade must fit a 32-bit mask; other values draw nothing.
int32_t DrawShadowCasters(const Vector3& lightDirection, int32_t cascade, const ShadowCasterList& casters,
                          const ShadowCasterPassList& passes) {
  (void)lightDirection;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || cascade < 0 || cascade >= 32) return 0;
  const ShadowServices& services = GetShadowServices();
  const uint32_t bit = 1u << cascade;
  Matrix4x4 savedWorld;
  Matrix4x4 savedView;
  // Copied out, because drawing overwrites the device's matrices and both are put back after the
  // loop.
  std::copy(device->GetWorldMatrix(), device->GetWorldMatrix() + 16, savedWorld.m);
  std::copy(device->GetViewMatrix(), device->GetViewMatrix() + 16, savedView.m);
  device->SetInverseUniformScale(1.0f);
  int32_t drawn = 0;
  for (const ShadowCaster& caster : casters) {
    if ((caster.cascadeMask & bit) == 0) continue;
    RenderNodeData* node = caster.node;
    // Called for its refresh alone: the world matrix read below must not be stale.
    if (node->transformDirty != 0 || node->boundsDirty != 0) (void)node->GetWorldBounds();
    ++drawn;
    for (int32_t i = caster.firstPass; i < caster.endPass; ++i) {
      const ShadowCasterPass& pass = passes[static_cast<uint32_t>(i)];
      const VertexBatchLayout* layout =
          services.applyShadowCasterPass != nullptr ? services.applyShadowCasterPass(pass.material) : nullptr;
      if (layout == nullptr) continue;
      // Casters that share a layout reuse one set; its fields are written again before each draw.
      PassChannelSet& channels = CasterChannelSets()[layout];
      channels.flags = 0;
      channels.drawContext = layout;
      device->SetWorldMatrixAndType(node->worldMatrix.m, node->transformType);
      node->Render(pass.subsetIndex, &channels);
    }
  }
  device->SetWorldMatrix(savedWorld.m);
  device->SetViewMatrix(savedView.m);
  DeviceFrameStats& stats = device->GetFrameStats();
  if (stats.collecting != 0) stats.counters.shadowCasters += drawn;
  return drawn;
}

// Returns texture itself whenever the blur can't be made, otherwise a new target after texture has
// been released. The caller goes on with the returned pointer and must not touch the old one.
ObjectBase* BlurScreenSpaceShadows(ObjectBase* texture, float farDistance, float softness, float softnessFade) {
  const ShadowServices& services = GetShadowServices();
  RenderDevice* device = GetRenderDevice();
  if (texture == nullptr || device == nullptr || services.drawBlurQuad == nullptr ||
      services.getTemporaryTarget == nullptr || services.targetSize == nullptr) {
    return texture;
  }
  const float far = farDistance > 0.0f ? farDistance : 1.0f;
  if (services.setGlobalVector != nullptr) {
    services.setGlobalVector(kBlurParamsName, kShadowFadeShare / far, 4.0f * softnessFade / far, 0.0f, 0.0f);
  }
  int32_t width = 0;
  int32_t height = 0;
  if (!services.targetSize(texture, width, height) || width <= 0 || height <= 0) return texture;
  // A second target of the same size is needed because the blur reads texture while it writes.
  ObjectBase* blurred = services.getTemporaryTarget(width, height, 0, 0, 0, 1);
  if (blurred == nullptr) return texture;
  if (services.createTarget == nullptr || !services.createTarget(blurred)) {
    if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(blurred);
    return texture;
  }
  if (services.activateTarget != nullptr) services.activateTarget(blurred, -1);
  LineFillModeScope solid(*device, false);
  const Rect screen = GetCameraRegistry().GetScreenRect();
  const float area = std::clamp(screen.width * kBlurAreaFactorX * screen.height * kBlurAreaFactorY, 1.0f,
                                kBlurUpperClamp);
  const bool wide = true;
  const float radius = area * softness * (wide ? kBlurWideSoftnessFactor : 1.0f);
  float offsets[8][2];
  for (int32_t i = 0; i < 8; ++i) {
    // The radius counts pixels, and the division turns it into texture coordinates: a table value
    // of 1 with radius 2 on a 1000 pixel wide target gives 0.002.
    offsets[i][0] = kBlurOffsets[i][0] * radius / static_cast<float>(width);
    offsets[i][1] = kBlurOffsets[i][1] * radius / static_cast<float>(height);
  }
  DeviceMatrixSnapshot saved;
  saved.Capture(*device);
  LoadUnitOrthoMatrix(*device);
  const bool drawn = services.drawBlurQuad(texture, offsets, wide);
  // Restored before the result is looked at, so a failed draw leaves the matrices as they were
  // too.
  saved.Restore(*device);
  if (!drawn) {
    if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(blurred);
    return texture;
  }
  if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(texture);
  return blurred;
}

}  // namespace orrery
