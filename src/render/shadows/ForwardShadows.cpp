/*
 * Gathers the receivers of shadowing lights, obtains each light's shadow texture and loads the
 * values that shadowed passes read. AddAdditionalLightReceivers grows one box per light, and such
 * a box is what RenderShadowMap fits a map to. For a directional light the map may go on to
 * CollectScreenSpaceShadows, which draws the receivers into a screen-size target, gives the map
 * back and returns that target or its blurred copy. SetupShadowReceiver writes into the device's
 * shared built-in values, so its results hold only until the next write to the same slots.
 */
#include "render/shadows/ForwardShadows.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/log/Log.h"
#include <cstdio>
#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/shadows/ShadowCasters.h"
#include "render/shadows/ShadowMaps.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

// The ids of lights already reported, shared by ReportShadowMapFailureOnce and
// ForgetShadowMapFailures and kept for the life of the program.
std::unordered_set<InstanceId>& FailedLights() {
  static std::unordered_set<InstanceId> failed;
  return failed;
}

void SetVector(BuiltinShaderValues& values, int32_t index, const float v[4]) {
  std::memcpy(values.vectors[index], v, sizeof(float) * 4);
}

}  // namespace

// Reads the record of the last shadow render, so it has to run before another light's map is
// rendered. A record without failure text stays silent and does not mark the light, which leaves a
// later real failure free to be reported.
void ReportShadowMapFailureOnce(const LightComponent& light) {
  const ShadowRenderRecord& record = GetLastShadowRenderRecord();
  if (record.failure == nullptr) return;
  if (!FailedLights().insert(light.GetInstanceId()).second) return;
  char message[512];
  std::snprintf(message, sizeof(message), "Light '%s' draws without shadows: %s", light.GetName(), record.failure);
  ReportError(message, 0, __FILE__, __LINE__, kReportWarning, light.GetInstanceId());
}

// Clears the memory for all lights at once, so another light that still fails warns once more.
void ForgetShadowMapFailures() { FailedLights().clear(); }

// The three services tested here are the ones CollectScreenSpaceShadows calls without a null test
// of its own; dropping one from this condition would let it call a null pointer.
bool CollectsScreenSpaceShadows() {
  const ShadowServices& services = GetShadowServices();
  return GetGraphicsCapabilities().shadowPathFlag != 0 && services.applyShadowCollectorPass != nullptr &&
         services.hasShadowCollectorPass != nullptr && services.activateTarget != nullptr;
}

// Called once per receiver: a light already in the list has its box grown by the bounds, a new one
// starts with the bounds as its box. Empty slots and lights without shadows are passed over.
void AddAdditionalLightReceivers(const CenterExtentBox& bounds, GrowableArray<ActiveLight>& activeLights,
                                 const ForwardLightSet& set, const Matrix4x4& worldToCamera, float shadowDistance) {
  LightComponent* const* lights = set.Lights();
  for (int32_t i = 0; i < set.perPixelLightLimit; ++i) {
    LightComponent* light = lights[i];
    if (light == nullptr || light->GetShadows().shadowType == kShadowsNone) continue;
    bool found = false;
    for (ActiveLight& active : activeLights) {
      if (active.light != light) continue;
      active.receiverBox.Encapsulate(bounds.GetMin());
      active.receiverBox.Encapsulate(bounds.GetMax());
      found = true;
      break;
    }
    if (found) continue;
    if (light->GetType() != kLightDirectional) {
      const Vector3 p = light->GetWorldPosition();
      // Only the view-space z is needed, so just the third row of the column-major matrix is
      // multiplied out. The camera looks along -z, which makes -z the depth of the light.
      const float z = worldToCamera.m[2] * p.x + worldToCamera.m[6] * p.y + worldToCamera.m[10] * p.z +
                      worldToCamera.m[14];
      // Skips a light whose sphere begins beyond the shadow distance. With distance 40 and a light
      // at depth 60, range 10 is skipped (40 < 50) and range 25 is kept (35). A directional light
      // has no position to test.
      if (shadowDistance < -z - light->GetRange()) continue;
    }
    ActiveLight active;
    active.receiverBox.min = bounds.GetMin();
    active.receiverBox.max = bounds.GetMax();
    active.light = light;
    activeLights.PushBack(active);
  }
}

void ComputeLightmapFade(CameraComponent& camera, bool dualLightmaps, float fade[4]) {
  float sphere[4];
  // Full strength is passed because this fade belongs to no single light; the sphere comes with
  // the call and is discarded.
  ComputeShadowFadeVectors(camera, 1.0f, fade, sphere);
  if (!dualLightmaps) fade[2] = fade[3] = 1.0f;
}

// Writes the same slot as SetupShadowReceiver, so whichever ran last decides the fade that the
// next draw sees.
void SetLightmapFade(const float fade[4]) {
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr) SetVector(device->GetBuiltinValues(), kShadowFadeVector, fade);
}

void SetupShadowReceiver(ObjectBase* texture, CameraComponent& camera, const Matrix4x4& matrix, float strength,
                         bool dualLightmaps) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  BuiltinShaderValues& values = device->GetBuiltinValues();
  std::memcpy(values.matrices[kShadowMatrix], matrix.m, sizeof(matrix.m));
  const ShadowServices& services = GetShadowServices();
  if (services.setGlobalTexture != nullptr) services.setGlobalTexture(kShadowMapPropertyName, texture);
  float fade[4];
  float sphere[4];
  ComputeShadowFadeVectors(camera, strength, fade, sphere);
  SetVector(values, kShadowFadeVector, fade);
  float copy[4] = {fade[0], fade[1], fade[2], fade[3]};
  // Only this copy loses z and w under dual lightmaps; the vector in kShadowFadeVector keeps them
  // for the blend between near and far lightmap.
  if (dualLightmaps) copy[2] = copy[3] = 0.0f;
  SetVector(values, kShadowFadeCopyVector, copy);
  SetVector(values, kShadowSphereVector, sphere);
  int32_t width = 1;
  int32_t height = 1;
  if (services.targetSize == nullptr || texture == nullptr || !services.targetSize(texture, width, height) ||
      width <= 0 || height <= 0) {
    // Without a texture or a known size 1 x 1 stands in, which keeps the divisions below defined.
    width = height = 1;
  }
  const float dx = kHalfPixelOffset / static_cast<float>(width);
  const float dy = kHalfPixelOffset / static_cast<float>(height);
  // The four diagonal neighbours of a sample, one per consecutive vector slot, in texture
  // coordinates: the pixel offset is divided by the map's size, so it shrinks as the map grows.
  const float offsets[4][4] = {{-dx, -dy, 0, 0}, {dx, -dy, 0, 0}, {-dx, dy, 0, 0}, {dx, dy, 0, 0}};
  for (int32_t i = 0; i < 4; ++i) SetVector(values, kShadowSampleOffsetVector + i, offsets[i]);
}

ObjectBase* RenderShadowMap(ForwardPathState& state, LightCullContext& cullCopy, LightComponent& light,
                            Matrix4x4& outMatrix, const MinMaxBox& receiverBox, bool softAllowed, bool dualLightmaps,
                            bool& collected) {
  collected = false;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || state.queues == nullptr) return nullptr;
  const int32_t shadowType = light.GetShadows().shadowType;
  SetShadowKeywords(light.GetType(), shadowType, false, softAllowed);
  device->SetViewMatrix(state.queues->GetWorldToCamera().m);
  Matrix4x4 matrices[4];
  // Identity first, so that outMatrix is defined even when no map could be made.
  for (Matrix4x4& m : matrices) m.SetIdentity();
  ObjectBase* map = RenderShadowMapTexture(cullCopy, receiverBox, !dualLightmaps, light, matrices);
  if (map == nullptr) ReportShadowMapFailureOnce(light);
  outMatrix = matrices[0];
  // The collector needs all the cascade matrices, while outMatrix carries only the first. It also
  // reads the split distances and cascade spheres from the same cullCopy that the map render was
  // given.
  if (map != nullptr && light.GetType() == kLightDirectional && CollectsScreenSpaceShadows()) {
    SetShadowKeywords(kLightDirectional, shadowType, false, softAllowed);
    // Set before the collection runs and not taken back if that returns null, so the returned
    // pointer has to be tested before this flag is used.
    collected = true;
    return CollectScreenSpaceShadows(state, map, light, matrices, cullCopy, softAllowed, dualLightmaps);
  }
  ResetShadowKeywords();
  return map;
}

// Takes over shadowMap: it is released here on failure as well as on success, so the caller must
// not release or sample it afterwards. The returned target is left unreleased. Sorting reorders
// state.shadowReceivers in place.
ObjectBase* CollectScreenSpaceShadows(ForwardPathState& state, ObjectBase* shadowMap, LightComponent& light,
                                      const Matrix4x4 matrices[4], const LightCullContext& cascades,
                                      bool softAllowed, bool dualLightmaps) {
  const ShadowServices& services = GetShadowServices();
  RenderDevice* device = GetRenderDevice();
  CameraRenderQueues& queues = *state.queues;
  CameraComponent& camera = queues.GetCamera();
  RenderQueueEntryList& entries = *state.entries;
  // 1: near to far.
  std::sort(state.shadowReceivers.begin(), state.shadowReceivers.end(), [&](int32_t a, int32_t b) {
    return entries[static_cast<uint32_t>(a)].viewDepth < entries[static_cast<uint32_t>(b)].viewDepth;
  });
  // 2-4: the collector, with the camera target's depth when it has one.
  ObjectBase* target = camera.GetCurrentTarget();
  const bool useTargetDepth = target != nullptr && services.targetHasDepth != nullptr &&
                              services.targetHasDepth(target) && services.activateColorWithDepthOf != nullptr;
  ObjectBase* collector =
      services.getTemporaryTarget != nullptr ? services.getTemporaryTarget(-1, -1, useTargetDepth ? 0 : 2, 0, 0, 1)
                                             : nullptr;
  if (collector == nullptr || device == nullptr ||
      (services.createTarget != nullptr && !services.createTarget(collector))) {
    if (collector != nullptr && services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(collector);
    if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(shadowMap);
    return nullptr;
  }
  bool bound = false;
  if (useTargetDepth) bound = services.activateColorWithDepthOf(collector, target);
  if (!bound) services.activateTarget(collector, -1);
  const float white[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  // When the camera target's depth is borrowed, only colour is cleared: wiping the depth would
  // destroy what the camera has already drawn there. Pixels that no receiver covers keep this
  // white.
  device->Clear(bound ? kClearColor : kClearColor | kClearDepth | kClearStencil, white, 1.0f, 0);
  // 5: the receivers' values.
  camera.SetupRender(0);
  SetupShadowReceiver(shadowMap, camera, matrices[0], light.GetShadows().strength, dualLightmaps);
  SetCascadeConstants(*device, matrices, cascades.splitDistances, cascades.cascadeSpheres);
  light.SetShaderColorAndCookie(*device, 1.0f);
  device->SetViewMatrix(queues.GetWorldToCamera().m);
  // 6: each receiver's collector pass.
  for (const int32_t index : state.shadowReceivers) {
    const RenderQueueEntry& entry = entries[static_cast<uint32_t>(index)];
    if (!services.hasShadowCollectorPass(entry.shader)) continue;
    const VisibleNodeRecord& record = *entry.node;
    SetPerObjectShaderFactors(*device, record.lodFade, record.inverseScale);
    const VertexBatchLayout* layout = services.applyShadowCollectorPass(entry.material, entry.shader);
    const PassChannelSet* channels = state.ChannelsFor(layout);
    if (channels == nullptr) continue;
    device->SetWorldMatrixAndType(record.worldMatrix.m, record.transformType);
    record.node->Render(entry.subsetIndex, channels);
  }
  // 7: the map goes back; soft shadows are blurred.
  if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(shadowMap);
  // The blur returns either a new target, having released the collector, or the collector itself,
  // so one target is left to hand on in both cases.
  if (light.GetShadows().shadowType == kShadowsSoft && softAllowed) {
    return BlurScreenSpaceShadows(collector, camera.GetFarClip(), light.GetShadows().softness,
                                  light.GetShadows().softnessFade);
  }
  return collector;
}

}  // namespace orrery
