/*
 * Keeps the listed lights in a circular list, picks the main light by score, and finds for a
 * camera which lights count on screen and for shadows. BuildLightCullContext gathers the camera's
 * data, StartLightCulling runs CullLightsForCamera at once or as a job, FinishLightCulling leaves
 * the result in visible_, and ResetLightCulling readies the manager for the next camera. The
 * context is held by pointer, so it must outlive the run. The scissor helpers at the end turn a
 * light's screen rectangle into device pixels.
 */
#include "render/lighting/LightManager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/threads/JobQueue.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDevice.h"

namespace orrery {

namespace {

constexpr AllocationLabel kLabelLightArrays = 44;

LightManager* gManager = nullptr;

// The cull job's inputs, for the one job the manager runs at a time.
struct CullJob {
  const LightCullContext* context;
  LightManager* manager;
  GrowableArray<VisibleLight>* out;
};
// Kept in static storage because the job reads it after StartLightCulling has returned. A second
// start before the first job ends would overwrite its inputs.
CullJob gCullJob;

int32_t RunCullJob(void* data) {
  auto* job = static_cast<CullJob*>(data);
  CullLightsForCamera(*job->context, *job->manager, *job->out);
  return 0;
}

// Without the service the distance is 0, which CullLightsForCamera takes as no shadows at all.
float QualityShadowDistance() {
  const LightServices& services = GetLightServices();
  return services.qualityShadowDistance != nullptr ? services.qualityShadowDistance() : 0.0f;
}

CenterExtentBox BoxAround(const Vector3* points, int32_t count) {
  MinMaxBox box;
  box.InitEmpty();
  for (int32_t i = 0; i < count; ++i) box.Encapsulate(points[i]);
  return CenterExtentBoxFromMinMax(box);
}

}  // namespace

void LightCullContext::Clear() { *this = LightCullContext(); }

LightManager::LightManager() : visible_(kLabelLightArrays), threadedVisible_(kLabelLightArrays) {
  // An empty list is the head linked to itself, so linking and unlinking need no null checks. The
  // head stands for no light, and each walk stops on reaching it.
  head_.previous = &head_;
  head_.next = &head_;
}

LightManager::~LightManager() {
  if (cullGroup_ >= 0) {
    // A running job still walks the list and fills threadedVisible_, so it has to end before
    // either is taken apart.
    if (JobQueue* queue = GetJobQueue()) queue->WaitForGroup(cullGroup_);
  }
  // Lights still listed are left unlinked.
  for (LightComponent::ListLink* link = head_.next; link != &head_;) {
    LightComponent::ListLink* next = link->next;
    // A null previous link marks a light as unlisted, so its owner sees it as such and never
    // follows a pointer into the destroyed head.
    link->previous = link->next = nullptr;
    link = next;
  }
  visible_.Release();
  threadedVisible_.Release();
}

void LightManager::Create() {
  if (gManager == nullptr) gManager = new LightManager;
}

void LightManager::Destroy() {
  delete gManager;
  gManager = nullptr;
}

LightManager* GetLightManager() { return gManager; }

int32_t LightManager::CountLights() const {
  int32_t count = 0;
  for (const LightComponent::ListLink* link = head_.next; link != &head_; link = link->next) ++count;
  return count;
}

// A light that is already listed is unlinked first, so adding it again moves it to the tail
// instead of listing it twice.
void LightManager::AddLight(LightComponent& light) {
  LightComponent::ListLink& link = light.Link();
  if (link.previous != nullptr) {
    link.previous->next = link.next;
    link.next->previous = link.previous;
  }
  link.previous = head_.previous;
  link.next = &head_;
  head_.previous->next = &link;
  head_.previous = &link;
  UpdateMainLight(light);
}

// Removing an unlisted light does nothing. The unlinking comes before the new search for a main
// light, or the departing light could be chosen again.
void LightManager::RemoveLight(LightComponent& light) {
  LightComponent::ListLink& link = light.Link();
  if (link.previous == nullptr) return;
  link.previous->next = link.next;
  link.next->previous = link.previous;
  link.previous = link.next = nullptr;
  if (mainLight_ == &light) RecomputeMainLight();
}

// Call this when a light's score may have changed. If the main light's score drops, another may
// now beat it, so the whole list is searched; otherwise one comparison is enough. Equal scores
// keep the current main light, and a score of 0 is never chosen.
void LightManager::UpdateMainLight(LightComponent& light) {
  const float score = light.GetMainLightScore();
  if (mainLight_ == &light && score < mainScore_) {
    RecomputeMainLight();
    return;
  }
  if ((mainLight_ == nullptr || score > mainScore_) && score > 0.0f) {
    mainLight_ = &light;
    mainScore_ = score;
  }
}

// Clearing the main light first keeps UpdateMainLight from calling back into this search, since
// each light is visited once. If no score is above 0, the main light stays null.
void LightManager::RecomputeMainLight() {
  mainLight_ = nullptr;
  mainScore_ = 0.0f;
  for (LightComponent::ListLink* link = head_.next; link != &head_; link = link->next) UpdateMainLight(*link->owner);
}

// --- Culling runs ---

void StartLightCulling(LightManager& manager, const LightCullContext& context, bool threaded) {
  manager.cullStarted_ = 1;
  manager.context_ = &context;
  JobQueue* queue = threaded ? GetJobQueue() : nullptr;
  if (queue != nullptr) {
    manager.cullThreaded_ = 1;
    manager.threadedVisible_.Clear();
    gCullJob = CullJob{&context, &manager, &manager.threadedVisible_};
    manager.cullGroup_ = queue->BeginGroup(1);
    if (manager.cullGroup_ >= 0 && queue->Submit(manager.cullGroup_, &RunCullJob, &gCullJob)) return;
    // No group free: the culling runs here after all.
    if (manager.cullGroup_ >= 0) queue->WaitForGroup(manager.cullGroup_);
    manager.cullGroup_ = -1;
    manager.cullThreaded_ = 0;
  }
  // The direct run writes straight to visible_ and marks itself done, so FinishLightCulling has
  // nothing left to wait for or swap.
  manager.visible_.Clear();
  CullLightsForCamera(context, manager, manager.visible_);
  manager.cullDone_ = 1;
}

void FinishLightCulling(LightManager& manager) {
  if (manager.cullDone_ != 0) return;
  if (manager.cullGroup_ >= 0) {
    if (JobQueue* queue = GetJobQueue()) queue->WaitForGroup(manager.cullGroup_);
    manager.cullGroup_ = -1;
  }
  // Only a threaded run gets here, since a direct one has already set cullDone_. Swapping hands
  // over the results without copying them.
  manager.visible_.Swap(manager.threadedVisible_);
  manager.cullDone_ = 1;
}

void ResetLightCulling(LightManager& manager) {
  // A job still running must end before its context and output list are cleared below.
  if (manager.cullGroup_ >= 0) FinishLightCulling(manager);
  manager.cullThreaded_ = 0;
  manager.context_ = nullptr;
  // The lists keep their storage for the next camera: a steady frame takes
  // nothing from the heap.
  manager.threadedVisible_.Clear();
  manager.cullStarted_ = 0;
  manager.cullDone_ = 0;
  manager.visible_.Clear();
}

// --- Per-camera culling ---

void GetSpotConePoints(const LightComponent& light, Vector3 out[5]) {
  const Matrix4x4& w2l = light.GetWorldToLight();
  // The rows of worldToLight's rotation are the light's axes in world space.
  const Vector3 right(w2l.m[0], w2l.m[4], w2l.m[8]);
  const Vector3 up(w2l.m[1], w2l.m[5], w2l.m[9]);
  const Vector3 forward(w2l.m[2], w2l.m[6], w2l.m[10]);
  const Vector3 p = light.GetWorldPosition();
  const float range = light.GetRange();
  const float side = light.GetSpotCotangent() != 0.0f ? range / light.GetSpotCotangent() : range;
  const Vector3 far = p + forward * range;
  out[0] = p;
  out[1] = far + right * side + up * side;
  out[2] = far - right * side + up * side;
  out[3] = far - right * side - up * side;
  out[4] = far + right * side - up * side;
}

Rect ComputeLightScreenRect(const Matrix4x4& worldToClip, const LightComponent& light) {
  if (light.GetType() == kLightDirectional) return Rect(0.0f, 0.0f, 1.0f, 1.0f);
  // The light's volume as convex faces.
  Vector3 points[24];
  uint8_t counts[6];
  int32_t faceCount = 0;
  if (light.GetType() == kLightSpot) {
    Vector3 cone[5];
    GetSpotConePoints(light, cone);
    points[0] = cone[1];
    points[1] = cone[2];
    points[2] = cone[3];
    points[3] = cone[4];
    counts[faceCount++] = 4;
    int32_t at = 4;
    for (int32_t i = 0; i < 4; ++i) {
      points[at++] = cone[0];
      points[at++] = cone[1 + i];
      points[at++] = cone[1 + (i + 1) % 4];
      counts[faceCount++] = 3;
    }
  } else {
    const float r = light.GetRange();
    Vector3 corners[8];
    CenterExtentBoxCorners(CenterExtentBox(light.GetWorldPosition(), Vector3(r, r, r)), corners);
    // Each quad goes around its face, changing one bit of the corner index per step; plain
    // counting order would cross the face diagonally.
    static constexpr int kQuads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    int32_t at = 0;
    for (const auto& quad : kQuads) {
      for (int corner : quad) points[at++] = corners[corner];
      counts[faceCount++] = 4;
    }
  }
  Plane nearPlane;
  ExtractNearPlane(worldToClip, nearPlane);
  // Taking the share from the magnitude moves d the same way whether it is positive or negative.
  nearPlane.d -= std::fabs(nearPlane.d) * kNearPlanePush;
  float box[6];
  ClipConvexFacesToBounds(counts, points, faceCount, nearPlane, worldToClip, box);
  // The negated comparisons also reject NaN, besides bounds that came out empty. What remains is
  // mapped from -1..1 to 0..1: x from -0.5 to 0.5 becomes an origin of 0.25 and a width of 0.5.
  if (!(box[3] >= box[0]) || !(box[4] >= box[1])) return Rect();
  return Rect((box[0] + 1.0f) * 0.5f, (box[1] + 1.0f) * 0.5f, (box[3] - box[0]) * 0.5f, (box[4] - box[1]) * 0.5f);
}

bool IsInShadowRange(const CenterExtentBox& bounds, const LightCullContext& context) {
  if (context.shadowSphereValid != 0) {
    // A centre inside the sphere settles the question cheaply; only boxes centred outside need the
    // full intersection test. Without a sphere, just the plane at index 5 decides, the one
    // BuildLightCullContext moves for its cull planes.
    if (SqrMagnitude(bounds.center - context.shadowSphereCenter) <= context.shadowSphereRadiusSquared) return true;
    return SphereIntersectsCenterExtentBox(bounds, Sphere{context.shadowSphereCenter, context.shadowSphereRadius});
  }
  return CenterExtentBoxIntersectsPlanes(bounds, &context.shadowPlanes[5], 1);
}

// Appends to the list without clearing it. Lights dropped by the early returns leave no entry, but
// a positioned light that passes them is appended even with both flags 0, so readers must check
// the flags. The light's own screen rectangle is overwritten as well, so it belongs to the camera
// culled last.
void CullLightsForCamera(const LightCullContext& context, LightManager& manager, GrowableArray<VisibleLight>& out) {
  const float d0 = Dot(context.position, context.viewDirection);
  const float shadowDistance = context.shadowDistance;
  const bool shadowsPossible = shadowDistance > 0.0f;
  const CenterExtentBox everything(Vector3(), Vector3(kEverythingExtent, kEverythingExtent, kEverythingExtent));
  manager.ForEachLight([&](LightComponent& light) {
    const int32_t type = light.GetType();
    if (type == kLightBaked) return;
    if (light.IsBaked() && light.GetLightmappingMode() == kLightmappingBaked) return;
    if (light.GetLayerFilter().bits == 0) return;
    if (light.GetIntensity() < kLightIntensityThreshold) return;
    if (type == kLightDirectional) {
      // A directional light has no position to test, so it counts as visible everywhere, with a
      // fixed depth and an all-embracing box.
      out.PushBack(VisibleLight{&light, 1, 1, -kFarViewDepth, everything});
      light.SetScreenRect(Rect(0.0f, 0.0f, 1.0f, 1.0f));
      return;
    }
    const Vector3 p = light.GetWorldPosition();
    // The rim of a spot's flat far end lies farther from the apex than the range: range 10 with a
    // factor of 1.25 gives a radius of 12.5.
    const float r = type == kLightSpot ? light.GetRange() * light.GetSpotInverseCosine() : light.GetRange();
    const float depth = Dot(p, context.viewDirection) - d0;
    uint8_t onScreen = SphereIntersectsPlanes(p, r, context.cullPlanes, 6) ? 1 : 0;
    float nearest = depth - r;
    CenterExtentBox bounds(p, Vector3(r, r, r));
    if (type == kLightSpot) {
      Vector3 cone[5];
      GetSpotConePoints(light, cone);
      float coneNearest = kFarViewDepth;
      for (const Vector3& point : cone) coneNearest = std::min(coneNearest, Dot(point, context.viewDirection) - d0);
      // Both values are lower bounds of the light's nearest depth, so the larger is the tighter. A
      // spot at depth 20 shining straight away from the camera with r = 12.5 has bounds of 20 and
      // 7.5; using 20 rules out its shadows at a shadow distance of 15.
      nearest = std::max(coneNearest, depth - r);
      if (nearest > context.farDistance) onScreen = 0;
      bounds = BoxAround(cone, 5);
    }
    uint8_t shadowVisible = shadowsPossible && shadowDistance > nearest ? 1 : 0;
    if (shadowVisible != 0 && context.shadowSphereValid != 0) {
      // Comparing squared distances first discards spheres that cannot touch, before the costlier
      // box test.
      const float reach = context.shadowSphereRadius + r;
      if (reach * reach < SqrMagnitude(p - context.shadowSphereCenter) || !IsInShadowRange(bounds, context)) {
        shadowVisible = 0;
      }
    }
    // A mixed baked light counts as on screen only while its shadows may be visible, so a shadow
    // distance of 0 takes it off screen everywhere.
    if (light.IsBaked() && light.GetLightmappingMode() == kLightmappingMixed && shadowVisible == 0) onScreen = 0;
    Rect rect;
    if (onScreen != 0) {
      rect = ComputeLightScreenRect(context.worldToClip, light);
      if (!(rect.width > kScreenRectThreshold) || !(rect.height > kScreenRectThreshold)) onScreen = 0;
    }
    light.SetScreenRect(rect);
    out.PushBack(VisibleLight{&light, shadowVisible, onScreen, depth, bounds});
  });
}

float GetEffectiveShadowDistance(CameraComponent& camera) {
  return std::min(camera.GetFarClip(), QualityShadowDistance());
}

float ShadowCullSphereFraction(const CameraComponent& camera) {
  // The fraction shrinks as the view widens: half the limit gives half of kShadowSphereFactor, and
  // at the limit or beyond it is 0, which centres the sphere on the camera.
  return std::clamp(1.0f - camera.GetFieldOfView() / kShadowSphereFovLimit, 0.0f, 1.0f) * kShadowSphereFactor;
}

// On false, centre and radius are left untouched. Otherwise the sphere always ends exactly at the
// shadow distance along the view: with d = 100 and f = 0.25 the centre lies 25 ahead and the
// radius is 75.
bool GetShadowCullSphere(CameraComponent& camera, Vector3& center, float& radius) {
  const LightServices& services = GetLightServices();
  if (services.qualityShadowProjection == nullptr || services.qualityShadowProjection() == 0) return false;
  const float d = GetEffectiveShadowDistance(camera);
  const float f = ShadowCullSphereFraction(camera);
  const Matrix4x4 cameraToWorld = camera.GetCameraToWorldMatrix();
  const Vector3 viewDirection = -cameraToWorld.GetAxisColumn(2);
  center = camera.GetPosition() + viewDirection * (f * d);
  radius = (1.0f - f) * d;
  return true;
}

void BuildLightCullContext(CameraComponent& camera, const Vector3& cameraPosition, LightCullContext& out) {
  out.camera = &camera;
  out.position = cameraPosition;
  const Matrix4x4 cameraToWorld = camera.GetCameraToWorldMatrix();
  out.viewDirection = -cameraToWorld.GetAxisColumn(2);
  const Rect pixels = camera.GetPixelViewportRect(false);
  out.viewportWidth = pixels.width;
  out.viewportHeight = pixels.height;
  out.shadowDistance = GetEffectiveShadowDistance(camera);
  out.nearDistance = camera.GetProjectionNear();
  out.farDistance = camera.GetProjectionFar();
  out.shadowFarRatio = out.farDistance != 0.0f ? out.shadowDistance / out.farDistance : 0.0f;
  out.worldToClip = camera.GetWorldToClipMatrix();
  InvertMatrix4x4Full(out.worldToClip, out.clipToWorld);
  // A matrix that is not a plain perspective of this camera (an oblique or
  // explicit projection) is rebuilt from the camera's own clip planes.
  Vector3 corners[8];
  FrustumCornersFromMatrix(out.clipToWorld, corners);
  const float nearDistance = camera.GetNearClip();
  // In a plain perspective, scaling a near corner's offset from the eye by far / near lands on the
  // matching far corner: 0.5 and 100 give a ratio of 200. The allowed error grows with the
  // near-to-far edge, so the test does not depend on the scene's scale.
  const float ratio = nearDistance != 0.0f ? camera.GetFarClip() / nearDistance : 0.0f;
  bool plain = !camera.IsOrthographic();
  for (int i = 0; i < 4 && plain; ++i) {
    const Vector3 extrapolated = cameraPosition + (corners[i] - cameraPosition) * ratio;
    const float edge = SqrMagnitude(corners[i + 4] - corners[i]);
    if (SqrMagnitude(extrapolated - corners[i + 4]) > kFrustumCornerLimit * edge) plain = false;
  }
  // An orthographic camera also fails the plain test but keeps its own matrix.
  if (!plain && !camera.IsOrthographic()) {
    Matrix4x4 projection;
    camera.MakeProjectionWithClip(camera.GetNearClip(), camera.GetFarClip(), projection);
    MultiplyMatrix4x4(projection, camera.GetWorldToCameraMatrix(), out.worldToClip);
    InvertMatrix4x4Full(out.worldToClip, out.clipToWorld);
  }
  float base = 0.0f;
  // This must follow the possible rebuild above, because the planes are taken from worldToClip.
  // Both sets share their first five planes; the cull set's last one is moved to the far clip
  // distance, using the base returned here.
  camera.CalculateCullingPlanes(out.worldToClip, out.shadowDistance, out.shadowPlanes, base, true);
  out.planeOffset = base;
  for (int i = 0; i < 6; ++i) out.cullPlanes[i] = out.shadowPlanes[i];
  out.cullPlanes[5].d = camera.GetFarClip() + base;
  Vector3 center;
  float radius = 0.0f;
  out.shadowSphereValid = GetShadowCullSphere(camera, center, radius) ? 1 : 0;
  out.shadowSphereCenter = center;
  out.shadowSphereRadius = radius;
  out.shadowSphereRadiusSquared = radius * radius;
  const float* distances = camera.GetPerLayerFarDistances();
  for (int i = 0; i < 32; ++i) out.perLayerFarDistances[i] = distances[i];
  out.sphericalCulling = camera.ArePerLayerDistancesSpherical() ? 1 : 0;
}

void SetScissorForLight(const Rect& rect, const Rect& viewport, bool relative, RenderDevice& device) {
  // The light's rectangle has its origin at the lower left of the view, as
  // the window of the OpenGL devices has. The mirror below turns it upside
  // down for the back buffer, which is right where the device's rows run
  // from the top (Direct3D); on the OpenGL devices it is first turned upside
  // down within the viewport, so that the mirror brings it back onto the
  // pixels the light reaches.
  const RendererKind kind = device.GetRendererKind();
  const bool rowsFromTop = kind == kRendererD3D9 || kind == kRendererD3D11;
  // For example, y = 0.25 with height 0.25 turns into 1 - 0.25 - 0.25 = 0.5.
  const float bottom = !rowsFromTop && BackBufferIsMirrored(device) ? 1.0f - rect.y - rect.height : rect.y;
  Rect pixels(rect.x * viewport.width, bottom * viewport.height, rect.width * viewport.width,
              rect.height * viewport.height);
  // A relative rectangle stays measured from the viewport's corner, so the viewport's origin is
  // left out.
  if (!relative) {
    pixels.x += viewport.x;
    pixels.y += viewport.y;
  }
  ViewportRect rounded{};
  RoundRectToViewport(pixels, rounded);
  MirrorViewportForBackBuffer(device, rounded);
  device.SetScissorRect(rounded.x, rounded.y, rounded.width, rounded.height);
}

void RestoreScissor(bool enable, const int32_t pixelRect[4], RenderDevice& device) {
  if (enable) {
    // The rectangle goes to the device without the mirroring SetScissorForLight applies, so it
    // must already be in the device's own pixels.
    device.SetScissorRect(pixelRect[0], pixelRect[1], pixelRect[2], pixelRect[3]);
  } else {
    device.DisableScissor();
  }
}

}  // namespace orrery
