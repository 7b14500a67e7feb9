// The light stage of the deferred-lighting path: every visible light drawn
// once into the light buffer, read by the final passes. Each light reads
// the normals buffer and the camera's depth texture through the player's
// light shader, is clipped by the stencil marks of the base pass (bit 0:
// an object is there, bits 3-6: layers it leaves out), renders its shadow
// map first when it casts shadows, and is drawn as a quad over its screen
// rectangle or, when the camera lies outside its reach, as a box around
// it. The main directional light comes last.
#include <cmath>
#include <cstring>

#include "render/CullingGeometry.h"
#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LevelLightmaps.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/LightManager.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/loop/DeferredRenderPath.h"
#include "render/loop/DeferredServices.h"
#include "render/shadows/ForwardShadows.h"
#include "render/shadows/ShadowCasters.h"
#include "render/shadows/ShadowMaps.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

constexpr int32_t kStencilEqual = 3;
constexpr int32_t kStencilAlways = 8;
constexpr int32_t kStencilKeep = 0;
constexpr int32_t kShapeBox = 0;
constexpr int32_t kShapeSphere = 1;
constexpr int32_t kLinearColorSpace = 1;
constexpr int32_t kSmallestLightBuffer = 16;

void SetVector(BuiltinShaderValues& values, int32_t index, float x, float y, float z, float w) {
  float* v = values.vectors[index];
  v[0] = x;
  v[1] = y;
  v[2] = z;
  v[3] = w;
}

int32_t EffectiveLightmappingMode(const LightComponent& light) {
  if (light.GetType() == kLightBaked) return kLightmappingBaked;
  return light.IsBaked() ? light.GetLightmappingMode() : kLightmappingRealtime;
}

// Everything one camera's light stage shares between its lights.
struct LightStage {
  DeferredPathState* state = nullptr;
  CameraRenderQueues* queues = nullptr;
  RenderDevice* device = nullptr;
  ObjectBase* target = nullptr;
  ObjectBase* lightBuffer = nullptr;
  LightCullContext cullCopy;
  MinMaxBox receiverBox;
  DeviceMatrixSnapshot matrices;
  StencilStateHandle stencilOff = nullptr;
  StencilStateDesc lightStencil{};
  const LightLayerStencilMap* layerMap = nullptr;
  float fade[4] = {};
  bool hdr = false;
  int32_t width = 0;
  int32_t height = 0;
  DeferredRenderOutputs* outputs = nullptr;
  // The light's shadow texture while it is drawn (its map, or the sun's
  // collected screen texture), and whether it is the collected kind.
  ObjectBase* shadowTexture = nullptr;
  bool shadowCollected = false;
};

// Binds the light buffer's colour (the target's when there is none) with
// the target's depth and stencil.
void BindLightBuffer(LightStage& stage) {
  const ShadowServices& services = GetShadowServices();
  services.activateColorWithDepthOf(stage.lightBuffer != nullptr ? stage.lightBuffer : stage.target, stage.target);
}

bool CreateLightBuffer(LightStage& stage) {
  const ShadowServices& services = GetShadowServices();
  const int32_t format = stage.hdr ? stage.device->GetDefaultHighRangeTargetFormat() : 0;
  ObjectBase* buffer = services.getTemporaryTarget(-1, -1, 0, format, 0, kLinearColorSpace);
  if (buffer == nullptr) return false;
  if (services.createTarget != nullptr && !services.createTarget(buffer)) {
    if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(buffer);
    return false;
  }
  stage.lightBuffer = buffer;
  BindLightBuffer(stage);
  const float none[4] = {stage.hdr ? 0.0f : 1.0f, stage.hdr ? 0.0f : 1.0f, stage.hdr ? 0.0f : 1.0f,
                         stage.hdr ? 0.0f : 1.0f};
  stage.device->Clear(kClearColor, none, 1.0f, 0);
  return true;
}

void DrawLightQuad(LightStage& stage, const Rect& rect);

void ReleaseTemporary(ObjectBase* texture) {
  const ShadowServices& services = GetShadowServices();
  if (texture != nullptr && services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(texture);
}

// The sun's shadow gathered at screen size: one quad over the camera's
// whole picture reads the depth texture and the cascades and writes the
// shadow term of every pixel; soft shadows are then blurred. The map goes
// back to the pool. Null (the map kept) when the collector cannot run.
ObjectBase* CollectDeferredDirectionalShadows(LightStage& stage, ObjectBase* map, const LightComponent& light,
                                              int32_t shadowType, bool softAllowed) {
  const ShadowServices& services = GetShadowServices();
  const DeferredServices& deferred = GetDeferredServices();
  if (deferred.applySunShadowPass == nullptr || services.getTemporaryTarget == nullptr ||
      services.activateTarget == nullptr) {
    return nullptr;
  }
  RenderDevice& device = *stage.device;
  SetShadowKeywords(kLightDirectional, shadowType, false, false);
  ObjectBase* collector = services.getTemporaryTarget(-1, -1, 0, 0, 0, kLinearColorSpace);
  if (collector == nullptr) return nullptr;
  if (services.createTarget != nullptr && !services.createTarget(collector)) {
    ReleaseTemporary(collector);
    return nullptr;
  }
  services.activateTarget(collector, -1);
  device.SetStencilState(stage.stencilOff, 0);
  if (!deferred.applySunShadowPass()) {
    ReleaseTemporary(collector);
    return nullptr;
  }
  DrawLightQuad(stage, Rect(0.0f, 0.0f, 1.0f, 1.0f));
  ReleaseTemporary(map);
  SetShadowKeywords(kLightDirectional, shadowType, true, true);
  if (shadowType == kShadowsSoft && softAllowed) {
    CameraComponent& camera = stage.queues->GetCamera();
    return BlurScreenSpaceShadows(collector, camera.GetFarClip(), light.GetShadows().softness,
                                  light.GetShadows().softnessFade);
  }
  return collector;
}

// The light's shadow: its map rendered and bound for the light shader (for
// the sun, gathered at screen size first); false (the light draws
// unshadowed) when no map could be made.
bool SetUpLightShadow(LightStage& stage, LightComponent& light, int32_t shadowType) {
  RenderDevice& device = *stage.device;
  CameraComponent& camera = stage.queues->GetCamera();
  const bool softAllowed = GetQualityShadowMode() >= 2;
  SetShadowKeywords(light.GetType(), shadowType, false, true);
  device.SetViewMatrix(stage.queues->GetWorldToCamera().m);
  device.SetStencilState(stage.stencilOff, 0);
  Matrix4x4 matrices[4];
  for (Matrix4x4& m : matrices) m.SetIdentity();
  ObjectBase* map = RenderShadowMapTexture(stage.cullCopy, stage.receiverBox, false, light, matrices);
  if (map == nullptr) ReportShadowMapFailureOnce(light);
  // The map's render changed the target and the matrices.
  stage.matrices.Restore(device);
  device.SetNormalizationMode(0, false);
  if (map == nullptr) {
    BindLightBuffer(stage);
    ResetShadowKeywords();
    return false;
  }
  SetupShadowReceiver(map, camera, matrices[0], light.GetShadows().strength, false);
  stage.shadowTexture = map;
  stage.shadowCollected = false;
  if (light.GetType() == kLightDirectional) {
    SetCascadeConstants(device, matrices, stage.cullCopy.splitDistances, stage.cullCopy.cascadeSpheres);
    if (ObjectBase* screen = CollectDeferredDirectionalShadows(stage, map, light, shadowType, softAllowed)) {
      // The light pass reads the gathered texture under the pixel; its
      // sample offsets follow the texture's size.
      SetupShadowReceiver(screen, camera, matrices[0], light.GetShadows().strength, false);
      stage.shadowTexture = screen;
      stage.shadowCollected = true;
      stage.matrices.Restore(device);
    }
  }
  BindLightBuffer(stage);
  if (stage.shadowCollected) {
    SetShadowKeywords(kLightDirectional, shadowType, true, softAllowed);
  } else {
    SetShadowKeywords(light.GetType(), shadowType, false, softAllowed);
  }
  stage.outputs->shadowedLights += 1;
  return true;
}

// One quad over the light's screen rectangle, each corner carrying the
// camera-space point it shows (at the quad's depth) as its normal.
void DrawLightQuad(LightStage& stage, const Rect& rect) {
  RenderDevice& device = *stage.device;
  CameraComponent& camera = stage.queues->GetCamera();
  const float depth = camera.GetProjectionNear() * kLightVolumeNearFactor;
  const float x0 = rect.x;
  const float y0 = rect.y;
  const float x1 = rect.x + rect.width;
  const float y1 = rect.y + rect.height;
  const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
  // The light shader reads only the ray's direction (x and y over the
  // distance). ViewportToCameraSpace pairs the point's x and y at one depth
  // with another depth (its depth term is linear where the projection's is
  // not): near the near plane its rays came out about 5% too narrow, which
  // moved every lit point towards the middle of the picture and left the
  // light on one side of a point light brighter and on the other darker
  // than the forward passes. The corner's own point on its ray, at the
  // quad's depth, is taken instead.
  Matrix4x4 inverse;
  InvertMatrix4x4Full(camera.GetProjectionMatrix(), inverse);
  Vector3 rays[4];
  for (int32_t i = 0; i < 4; ++i) {
    Vector3 q;
    const bool projected =
        TransformPointProjective(inverse, Vector3(2.0f * corners[i][0] - 1.0f, 2.0f * corners[i][1] - 1.0f, 0.0f), q);
    const float ahead = -q.z;
    if (projected && ahead > 0.0f) {
      const float scale = depth / ahead;
      rays[i] = Vector3(q.x * scale, q.y * scale, depth);
    } else {
      rays[i] = camera.ViewportToCameraSpace(Vector3(corners[i][0], corners[i][1], depth));
    }
  }
  Matrix4x4 saved[2];
  CaptureViewProjection(device, saved);
  LoadUnitOrthoMatrix(device, 0.0f, camera.GetProjectionFar(), true);
  device.BeginRecordedPrimitives(kTopologyQuads);
  for (int32_t i = 0; i < 4; ++i) {
    device.SetRecordedNormal(rays[i].x, rays[i].y, rays[i].z);
    device.AddRecordedVertex(corners[i][0], corners[i][1], 0.0f);
  }
  device.EndRecordedPrimitives();
  RestoreViewProjection(device, saved);
}

void DrawDeferredLight(LightStage& stage, const VisibleLight& visible, bool isMain) {
  LightComponent& light = *visible.light;
  RenderDevice& device = *stage.device;
  CameraRenderQueues& queues = *stage.queues;
  CameraComponent& camera = queues.GetCamera();
  const ShadowServices& shadowServices = GetShadowServices();
  const int32_t lightmapping = EffectiveLightmappingMode(light);
  int32_t shadowType = light.GetShadows().shadowType;
  if (visible.shadowVisible == 0 || !stage.receiverBox.IsValid()) shadowType = kShadowsNone;

  const Rect rect = ComputeLightScreenRect(stage.cullCopy.worldToClip, light);
  if (!(rect.width > kDeferredLightRectMinimum) || !(rect.height > kDeferredLightRectMinimum)) return;
  if (stage.lightBuffer == nullptr && !CreateLightBuffer(stage)) return;

  // The light's position or direction, colour and falloff matrix, as the
  // forward passes of the lit surfaces read them.
  SetupForwardAddLight(device, light, 1.0f);

  bool shadowed = false;
  if (shadowType != kShadowsNone && GetQualityShadowMode() != 0) shadowed = SetUpLightShadow(stage, light, shadowType);
  if (!shadowed) ResetShadowKeywords();

  // A mixed light whose lightmaps already hold it lights only objects
  // without lightmap and probes (stencil bit 1); with dual lightmaps a
  // second pass lights the others within the shadow distance, fading out
  // where their far lightmap takes over.
  const int32_t passModes[2] = {lightmapping == kLightmappingRealtime ? 0 : 2, 0};
  const int32_t passCount =
      lightmapping != kLightmappingRealtime && LevelLightmapsMode() == kLevelLightmapsDual ? 2 : 1;
  const DeferredServices& services = GetDeferredServices();
  uint32_t excludedBits = 0;
  for (int32_t layer = 0; layer < 32; ++layer) {
    if ((light.GetLayerFilter().bits & (1u << layer)) == 0) excludedBits |= stage.layerMap->BitOfLayer(layer);
  }
  const Matrix4x4& worldToCamera = queues.GetWorldToCamera();
  for (int32_t i = 0; i < passCount; ++i) {
    const int32_t mode = passModes[i];
    BuiltinShaderValues& values = device.GetBuiltinValues();
    const float strengthShare = 1.0f - light.GetShadows().strength;
    // Shadows read the strength and their distance fade from the copy; the
    // light's own fade towards the far lightmap reads the first.
    if (i != 0 && lightmapping != kLightmappingRealtime) {
      SetVector(values, kShadowFadeVector, stage.fade[0], stage.fade[1], stage.fade[2], stage.fade[3]);
      SetVector(values, kShadowFadeCopyVector, strengthShare, stage.fade[1], 0.0f, 0.0f);
    } else {
      SetVector(values, kShadowFadeVector, stage.fade[0], stage.fade[1], 0.0f, 0.0f);
      SetVector(values, kShadowFadeCopyVector, strengthShare, stage.fade[1], stage.fade[2], stage.fade[3]);
    }
    if (services.applyLightPass == nullptr || !services.applyLightPass(stage.hdr)) continue;
    uint32_t readMask = lightmapping != kLightmappingRealtime ? 3u : 1u;
    if (i != 0 && lightmapping != kLightmappingRealtime) readMask |= 4u;
    readMask |= excludedBits;
    stage.lightStencil.readMask = static_cast<uint8_t>(readMask);
    device.SetStencilState(device.CreateStencilState(&stage.lightStencil), mode + 1);

    const float range = light.GetRange();
    const float threshold = range * kLightVolumeRangeFactor + camera.GetProjectionNear() * kLightVolumeNearFactor;
    const Vector3 p = light.GetWorldPosition();
    const float viewDepth =
        -(worldToCamera.m[2] * p.x + worldToCamera.m[6] * p.y + worldToCamera.m[10] * p.z + worldToCamera.m[14]);
    stage.outputs->lightsDrawn += 1;
    if (light.GetType() != kLightDirectional && viewDepth > threshold) {
      const bool sphere = light.GetType() == kLightPoint && kPointLightSphereVolume;
      device.DrawDebugShape(p.x, p.y, p.z, range, sphere ? kShapeSphere : kShapeBox);
      stage.outputs->volumesDrawn += 1;
    } else {
      DrawLightQuad(stage, rect);
    }
  }
  if (shadowed) {
    ResetShadowKeywords();
    // No pooled texture stays bound. The sun's gathered texture is handed
    // to the forward drawing of the leftovers (and given back with the
    // camera's temporaries); every other shadow texture goes back at once.
    if (shadowServices.setGlobalTexture != nullptr) shadowServices.setGlobalTexture(kShadowMapPropertyName, nullptr);
    if (isMain && stage.shadowCollected) {
      queues.RegisterTemporary(stage.shadowTexture);
      stage.outputs->mainShadowTexture = stage.shadowTexture;
      stage.outputs->mainShadowLight = &light;
    } else {
      ReleaseTemporary(stage.shadowTexture);
    }
    stage.shadowTexture = nullptr;
    stage.shadowCollected = false;
  }
}

}  // namespace

void DeferredLightPasses(DeferredPathState& state, ObjectBase* target, ObjectBase* depthTexture,
                         ObjectBase* normalsBuffer, const float fade[4], const LightLayerStencilMap& layerMap,
                         const MinMaxBox& receiverBox, DeferredRenderOutputs& outputs) {
  RenderDevice* device = GetRenderDevice();
  const ShadowServices& services = GetShadowServices();
  CameraRenderQueues& queues = *state.queues;
  CameraComponent& camera = queues.GetCamera();
  LightStage stage;
  stage.state = &state;
  stage.queues = &queues;
  stage.device = device;
  stage.target = target;
  stage.cullCopy = queues.GetLightCullContext();
  stage.receiverBox = receiverBox;
  if (stage.receiverBox.IsValid()) {
    const Vector3 widen(kDeferredReceiverWidening, kDeferredReceiverWidening, kDeferredReceiverWidening);
    stage.receiverBox.min -= widen;
    stage.receiverBox.max += widen;
  }
  stage.layerMap = &layerMap;
  std::memcpy(stage.fade, fade, sizeof(stage.fade));
  stage.hdr = camera.IsHdrActive();
  stage.outputs = &outputs;
  if (services.targetSize != nullptr) services.targetSize(normalsBuffer, stage.width, stage.height);
  // The light shader reads the scene depth and the normals through the
  // global sheet.
  if (services.setGlobalTexture != nullptr) {
    services.setGlobalTexture(kDeferredDepthPropertyName, depthTexture);
    services.setGlobalTexture(kDeferredNormalsPropertyName, normalsBuffer);
  }

  const bool wireframe = device->GetLineFillMode();
  device->SetLineFillMode(false);
  device->SetNormalizationMode(0, false);
  StencilStateDesc off{};
  off.enabled = 0;
  off.readMask = 0xFF;
  off.writeMask = 0xFF;
  off.front = StencilFaceDesc{kStencilAlways, kStencilKeep, kStencilKeep, kStencilKeep};
  off.back = off.front;
  stage.stencilOff = device->CreateStencilState(&off);
  stage.lightStencil.enabled = 1;
  stage.lightStencil.writeMask = 0xFF;
  stage.lightStencil.front = StencilFaceDesc{kStencilEqual, kStencilKeep, kStencilKeep, kStencilKeep};
  stage.lightStencil.back = stage.lightStencil.front;
  // The matrices the lights restore after their shadow maps: the camera's
  // view and projection with the world at identity.
  const Matrix4x4 identity = Matrix4x4::Identity();
  device->SetWorldMatrix(identity.m);
  device->SetViewMatrix(queues.GetWorldToCamera().m);
  stage.matrices.Capture(*device);

  LightManager* manager = GetLightManager();
  if (manager != nullptr) {
    FinishLightCulling(*manager);
    LightComponent* main = manager->GetMainLight();
    const VisibleLight* mainRecord = nullptr;
    for (const VisibleLight& visible : manager->GetVisibleLights()) {
      if (visible.onScreen == 0 || visible.light == nullptr) continue;
      if (visible.light == main) {
        mainRecord = &visible;
        continue;
      }
      DrawDeferredLight(stage, visible, false);
    }
    if (mainRecord != nullptr) DrawDeferredLight(stage, *mainRecord, true);
  }

  ResetShadowKeywords();
  BuiltinShaderValues& values = device->GetBuiltinValues();
  // The final pass blends dual lightmaps by this fade; other levels read
  // their first lightmap alone.
  if (LevelLightmapsMode() == kLevelLightmapsDual) {
    SetVector(values, kShadowFadeVector, fade[0], fade[1], fade[2], fade[3]);
  } else {
    SetVector(values, kShadowFadeVector, fade[0], fade[1], 1.0f, 1.0f);
  }
  device->SetStencilState(stage.stencilOff, 0);
  if (stage.lightBuffer == nullptr && services.getTemporaryTarget != nullptr) {
    // No light drawn: a small buffer that says no light.
    ObjectBase* buffer =
        services.getTemporaryTarget(kSmallestLightBuffer, kSmallestLightBuffer, 0, 0, 0, kLinearColorSpace);
    if (buffer != nullptr && services.activateTarget != nullptr) {
      services.activateTarget(buffer, -1);
      const float none = stage.hdr ? 0.0f : 1.0f;
      const float color[4] = {none, none, none, none};
      device->Clear(kClearColor, color, 1.0f, 0);
    }
    stage.lightBuffer = buffer;
  }
  outputs.lightBuffer = stage.lightBuffer;
  stage.matrices.Restore(*device);
  device->SetLineFillMode(wireframe);
}

}  // namespace orrery
