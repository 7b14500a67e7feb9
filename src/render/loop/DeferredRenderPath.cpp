/*
 * Draws a camera's sorted entries as geometry twice, with the lighting in between: first normals
 * and stencil, then a depth texture, then the lights, and last the final colour that reads the
 * light buffer. DeferredLightingRenderQueue runs these stages in order and first stores the queues
 * and entries in the path state, from which the stages read them. Entries whose shader has no
 * deferred base pass go to a leftover list for forward drawing; all of them go there when no
 * intermediate target can be had. Both main geometry passes feed a static batcher that has to be
 * flushed before pass, stencil or material state changes.
 */
#include "render/loop/DeferredRenderPath.h"

#include <cmath>
#include <cstring>

#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LevelLightmaps.h"
#include "render/lighting/LightManager.h"
#include "render/lighting/ProbeSet.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/camera/CameraDepthTextures.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/DeferredServices.h"
#include "render/loop/ReplacementShaderRendering.h"
#include "render/loop/RenderLoopServices.h"
#include "render/shadows/ShadowMaps.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

// The table is replaced as a whole by SetDeferredServices. An entry may be null, so it is tested
// before it is called.
DeferredServices gDeferredServices;
// Copied at each exit of DeferredLightingRenderQueue, early ones included. Its textures are pooled
// targets that return to the pool after the camera render, so the pointers can outlive their
// contents.
DeferredRenderOutputs gLastOutputs;

// Built-in vectors the path writes (numbering of the device base).
constexpr int32_t kSceneAmbientVector = 40;

// Render-texture requests in the pool's codes: the colour and depth
// formats, and the depth buffer with stencil.
constexpr int32_t kFormatColor = 0;
constexpr int32_t kFormatDepth = 1;
constexpr int32_t kDepthWithStencil = 2;
constexpr int32_t kLinearColorSpace = 1;

// Stencil codes of the device: compare always and equal, keep and replace.
constexpr int32_t kStencilAlways = 8;
constexpr int32_t kStencilKeep = 0;
constexpr int32_t kStencilReplace = 2;

// The base pass's pass set-up is shared by neighbours of one static batch
// whose keys match.
struct DeferredDrawKey {
  // The -1 defaults can't match a drawn entry, because entries with a negative technique are
  // skipped before a key is built. The first entry therefore opens a new batch.
  int32_t transformType = -1;
  ObjectBase* material = nullptr;
  ObjectBase* shader = nullptr;
  int32_t technique = -1;
  float inverseScale = 0.0f;
  float lodFade = 0.0f;
  // Only the final pass fills this field and scaleOffset. In the base pass they keep their
  // defaults, so a difference in lightmap doesn't by itself split a batch there.
  uint16_t lightmapIndex = 0;
  float scaleOffset[4] = {};
};

// The scale-offset is compared byte for byte, while the two per-object factors only need to lie
// within the tolerance. Entries that pass may be drawn with one shared pass set-up.
bool SameKey(const DeferredDrawKey& a, const DeferredDrawKey& b) {
  return a.transformType == b.transformType && a.material == b.material && a.shader == b.shader &&
         a.technique == b.technique && a.lightmapIndex == b.lightmapIndex &&
         std::memcmp(a.scaleOffset, b.scaleOffset, sizeof(a.scaleOffset)) == 0 &&
         std::fabs(a.inverseScale - b.inverseScale) < kDeferredBatchTolerance &&
         std::fabs(a.lodFade - b.lodFade) < kDeferredBatchTolerance;
}

// Gives -1 for a null shader or a missing service; callers take a negative technique as "not
// deferred".
int32_t DeferredTechnique(ObjectBase* shader) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return shader != nullptr && services.techniqueIndex != nullptr ? services.techniqueIndex(shader, kTechniqueDeferred)
                                                                 : -1;
}

int32_t PassCount(ObjectBase* shader, int32_t technique) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return services.techniquePassCount != nullptr ? services.techniquePassCount(shader, technique) : 0;
}

// The light mode sits in bits 16 to 23 of the pass tag: a tag of 0x00120034 gives 0x12, which is
// 18. Without the service the mode is 0.
int32_t PassLightMode(ObjectBase* shader, int32_t technique, int32_t pass) {
  const RenderLoopServices& services = GetRenderLoopServices();
  const uint32_t tag = services.passTagWord != nullptr ? services.passTagWord(shader, technique, pass) : 0;
  return static_cast<int32_t>((tag >> 16) & 0xFFu);
}

// The returned layout feeds ChannelsFor. A null result passes through it as null channels, and the
// callers then skip the draw.
const VertexBatchLayout* ApplyPass(const RenderQueueEntry& entry, int32_t pass, int32_t technique) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return services.applyPass != nullptr ? services.applyPass(entry.material, pass, entry.shader, technique) : nullptr;
}

// The index isn't checked; it must be a valid row of the built-in vectors.
void SetVector(BuiltinShaderValues& values, int32_t index, const float v[4]) {
  std::memcpy(values.vectors[index], v, sizeof(float) * 4);
}

// A pooled target with its device surfaces, registered with the camera's
// queues so it goes back to the pool after the camera render; null when
// the pool gives none.
ObjectBase* TakeTemporary(CameraRenderQueues& queues, int32_t depthSetting, int32_t format) {
  const ShadowServices& services = GetShadowServices();
  if (services.getTemporaryTarget == nullptr) return nullptr;
  ObjectBase* target = services.getTemporaryTarget(-1, -1, depthSetting, format, 0, kLinearColorSpace);
  if (target == nullptr) return nullptr;
  // A target whose surfaces can't be created goes back to the pool here. It isn't registered yet,
  // so the queues won't release it a second time.
  if (services.createTarget != nullptr && !services.createTarget(target)) {
    if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(target);
    return nullptr;
  }
  queues.RegisterTemporary(target);
  return target;
}

void SetGlobalTexture(const char* name, ObjectBase* texture) {
  const ShadowServices& services = GetShadowServices();
  if (services.setGlobalTexture != nullptr) services.setGlobalTexture(name, texture);
}

bool HasDeferredPass(ObjectBase* shader, int32_t technique, int32_t mode) {
  const int32_t passes = PassCount(shader, technique);
  for (int32_t pass = 0; pass < passes; ++pass) {
    if (PassLightMode(shader, technique, pass) == mode) return true;
  }
  return false;
}

bool ProbesInLevel() {
  // Dual lightmaps carry the indirect light that probes would add.
  if (LevelLightmapsMode() == kLevelLightmapsDual) return false;
  ProbeSet* probes = GetLevelProbeSet();
  return probes != nullptr && probes->GetCellCount() > 0;
}

}  // namespace

void SetDeferredServices(const DeferredServices& services) { gDeferredServices = services; }
const DeferredServices& GetDeferredServices() { return gDeferredServices; }
const DeferredRenderOutputs& GetLastDeferredOutputs() { return gLastOutputs; }

// --- Layers and stencil references ---

LightLayerStencilMap::LightLayerStencilMap() {
  // -1 marks a layer without a stencil bit; 0 couldn't serve, since it is a bit index.
  for (int8_t& bit : stencilBit) bit = -1;
}

// Returns a mask, not an index, so it can be OR-ed into a stencil reference: bit index 4 gives 16.
// A layer out of range or without a bit gives 0 and leaves the reference unchanged.
int32_t LightLayerStencilMap::BitOfLayer(int32_t layer) const {
  if (layer < 0 || layer >= 32 || stencilBit[layer] < 0) return 0;
  return 1 << stencilBit[layer];
}

// Finds the layers that at least one light leaves out, by intersecting the light masks and
// inverting the result. Masks 0xFFFFFFFF and 0xFFFFFFFB intersect to 0xFFFFFFFB, so 0x4 comes
// back: layer 2. With no lights the result is 0.
uint32_t GetLightsExcludedLayers(LightManager& manager) {
  uint32_t all = ~0u;
  manager.ForEachLight([&](LightComponent& light) {
    const uint32_t mask = light.GetLayerFilter().bits;
    // An empty mask is passed over; intersecting with it would report all 32 layers as excluded.
    if (mask != 0) all &= mask;
  });
  return ~all;
}

void BuildLightLayerStencilMap(uint32_t excludedLayers, LightLayerStencilMap& out) {
  out = LightLayerStencilMap();
  out.layerMask = excludedLayers;
  // Bits 0 to 2 of the stencil hold the lighting kind and shadow range, so layers get bits 3 to 6.
  // For a mask of 0x104, layer 2 gets bit 3 and layer 8 gets bit 4.
  int32_t next = 3;
  for (int32_t layer = 0; layer < 32; ++layer) {
    if ((excludedLayers & (1u << layer)) == 0) continue;
    // Counts excluded layers even after the four bits have run out. A count above 4 therefore
    // means that some layers have no bit, and BitOfLayer gives 0 for those.
    ++out.count;
    if (next <= 6) out.stencilBit[layer] = static_cast<int8_t>(next++);
  }
}

// Half the depth of a world-space box along the camera's view axis. Elements 2, 6 and 10 form the
// view-z row; their absolute values cover the farthest corner whatever the rotation. With 0.6, 0
// and -0.8 and extents 5, 1 and 10 the result is 3 + 0 + 8 = 11.
float GetProjectedBoxDepth(const Matrix4x4& worldToCamera, const Vector3& extent) {
  const float* m = worldToCamera.m;
  return std::fabs(m[2]) * extent.x + std::fabs(m[6]) * extent.y + std::fabs(m[10]) * extent.z;
}

namespace {

// Starts an entry's draws in either pass: the static batch goes on while
// the entry's key equals the previous one and is drawn out otherwise; then
// the per-object factors and the renderer's own property overrides (which
// end any batch) are applied.
void StartEntryDraws(DeferredPathState& state, RenderDevice& device, RenderNodeData& node,
                     const VisibleNodeRecord& record, const RenderQueueEntry& entry, int32_t technique,
                     const DeferredDrawKey& key, DeferredDrawKey& previous, int32_t& batchCount) {
  // A batch key of 0 means the node never continues a batch, even when the draw keys match.
  if (node.GetBatchKey() != 0 && SameKey(key, previous)) {
    ++batchCount;
  } else {
    state.batcher.Flush();
    // batchCount is 0 for the entry that opens a run and grows by one with each match. The callers
    // repeat the pass set-up while it is at most 1 and reuse it from the third entry on.
    batchCount = 0;
    previous = key;
  }
  SetPerObjectShaderFactors(device, record.lodFade, record.inverseScale);
  if (ApplyRendererPropertyOverrides(node, entry.material, entry.shader, technique)) {
    state.batcher.Flush();
    // With the material cleared, the next entry that has one can't match this key. It starts a new
    // run and applies its pass again instead of inheriting the overrides.
    previous.material = nullptr;
    batchCount = 0;
  }
}

}  // namespace

// Packs three facts into one value: 1 or 3 for the lighting kind, plus 4 beyond the shadow
// distance, plus the layer's bit. A lightmapped object out of range on a layer with bit 3 gets (1
// + 4) | 8 = 13; a plain one in range gets 3. The sum is at most 7, so it never runs into the
// layer bits.
int32_t DeferredStencilReference(bool lightmappedOrProbeLit, bool inShadowRange, int32_t layerBit) {
  return ((lightmappedOrProbeLit ? 1 : 3) + (inShadowRange ? 0 : 4)) | layerBit;
}

// Keeps one channel set per vertex layout in the state, so passes with the same layout share it. A
// null layout adds no entry to the table.
const PassChannelSet* DeferredPathState::ChannelsFor(const VertexBatchLayout* layout) {
  if (layout == nullptr) return nullptr;
  PassChannelSet& set = channelSets[layout];
  set.flags = kPassAllowsBatching;
  set.drawContext = layout;
  return &set;
}

// --- The path ---

void DeferredLightingRenderQueue(DeferredPathState& state, CameraRenderQueues& queues, RenderQueueEntryList& entries,
                                 RenderQueueEntryList& leftover, DeferredRenderOutputs& outputs, bool linear) {
  outputs = DeferredRenderOutputs();
  RenderDevice* device = GetRenderDevice();
  SortDeferredEntries(entries.Data(), entries.Size());
  // The stages take the queues and entries from the state, so both must be set before the first
  // stage runs. They are borrowed pointers to the caller's objects.
  state.queues = &queues;
  state.entries = &entries;
  CameraComponent& camera = queues.GetCamera();
  ObjectBase* target = camera.GetCurrentTarget();
  const ShadowServices& shadowServices = GetShadowServices();
  // The stages use the device and activateColorWithDepthOf without testing them for null, so this
  // check has to come before them.
  const bool canDraw = device != nullptr && target != nullptr && shadowServices.getTemporaryTarget != nullptr &&
                       shadowServices.activateColorWithDepthOf != nullptr &&
                       (shadowServices.createTarget == nullptr || shadowServices.createTarget(target));
  if (!canDraw) {
    // Without an intermediate target to draw into, everything goes forward.
    for (const RenderQueueEntry& entry : entries) leftover.PushBack(entry);
    gLastOutputs = outputs;
    return;
  }

  // Shadow fade and ambient values of the receivers.
  float fade[4];
  float sphere[4];
  // The fade vector serves twice: as a built-in shader value here and as an argument to the light
  // passes below.
  ComputeShadowFadeVectors(camera, 1.0f, fade, sphere);
  BuiltinShaderValues& values = device->GetBuiltinValues();
  SetVector(values, kShadowFadeVector, fade);
  SetVector(values, kShadowSphereVector, sphere);
  const ColorRGBA ambient = LevelAmbientColor(linear);
  const float ambientVector[4] = {ambient.r, ambient.g, ambient.b, ambient.a};
  SetVector(values, kSceneAmbientVector, ambientVector);

  LightLayerStencilMap layerMap;
  // Without a light manager the map stays empty and no layer adds a bit to the stencil references.
  if (LightManager* manager = GetLightManager()) BuildLightLayerStencilMap(GetLightsExcludedLayers(*manager), layerMap);
  MinMaxBox receiverBox;
  // The base pass grows this box around the objects it draws and the forward shadow receivers in
  // range; the light passes then take it as their receiver bounds.
  receiverBox.InitEmpty();

  ObjectBase* normals = DeferredBasePass(state, target, layerMap, leftover, receiverBox);
  outputs.normalsBuffer = normals;
  if (normals == nullptr) {
    // No normals buffer: nothing was drawn deferred; the rest goes forward.
    leftover.Clear();
    for (const RenderQueueEntry& entry : entries) leftover.PushBack(entry);
    // The base pass can fail while binding the normals buffer, so the camera's target is bound
    // again before leaving.
    if (shadowServices.activateTarget != nullptr) shadowServices.activateTarget(target, -1);
    gLastOutputs = outputs;
    return;
  }
  outputs.depthTexture = RenderDeferredDepthTexture(state);
  outputs.depthHasOwnSurface = outputs.depthTexture != nullptr ? 1 : 0;
  if (outputs.depthTexture != nullptr) {
    // The sun's shadow is gathered from the depth texture, and the camera's
    // depth texture may be this one: the objects drawn forward belong in it.
    const LightManager* manager = GetLightManager();
    const LightComponent* main = manager != nullptr ? manager->GetMainLight() : nullptr;
    const bool wantsDepth = (camera.GetDepthPrepassMask() & kPrepassDepth) != 0;
    if (wantsDepth || (main != nullptr && main->GetType() == kLightDirectional &&
                       main->GetShadows().shadowType != kShadowsNone)) {
      outputs.forwardObjectsInDepth = DrawForwardObjectsIntoDepth(state, leftover, outputs.depthTexture, wantsDepth);
    }
  }

  // Needs the normals and the depth texture from the stages above, with the forward objects
  // already drawn into the depth. The light buffer it puts in the outputs is what the final pass
  // reads.
  DeferredLightPasses(state, target, outputs.depthTexture, normals, fade, layerMap, receiverBox, outputs);
  DeferredFinalPass(state, target, outputs.lightBuffer, camera.IsHdrActive(), linear);
  if (outputs.lightBuffer != nullptr) queues.RegisterTemporary(outputs.lightBuffer);
  PublishDeferredCameraDepthTextures(state, target, outputs);

  // Leaves the device with the camera's view matrix and normalization mode 0, whatever the stages
  // set in between.
  device->SetViewMatrix(queues.GetWorldToCamera().m);
  device->SetNormalizationMode(0, false);
  gLastOutputs = outputs;
}

ObjectBase* DeferredBasePass(DeferredPathState& state, ObjectBase* target, const LightLayerStencilMap& layerMap,
                             RenderQueueEntryList& leftover, MinMaxBox& receiverBox) {
  RenderDevice* device = GetRenderDevice();
  CameraRenderQueues& queues = *state.queues;
  CameraComponent& camera = queues.GetCamera();
  const ShadowServices& services = GetShadowServices();
  device->SetNormalizationMode(0, false);
  StencilStateDesc desc{};
  desc.enabled = 1;
  desc.readMask = 0xFF;
  // The write mask leaves bit 7 of the stencil as it was. The references fit below it: the largest
  // is 7 | 64 = 71.
  desc.writeMask = 0x7F;
  desc.front = StencilFaceDesc{kStencilAlways, kStencilKeep, kStencilKeep, kStencilReplace};
  desc.back = desc.front;
  StencilStateHandle stencil = device->CreateStencilState(&desc);

  ObjectBase* normals = TakeTemporary(queues, 0, kFormatColor);
  // The normals buffer is drawn with the camera target's own depth and stencil, so what this pass
  // writes there stays with that target. On failure the normals buffer needs no release here, as
  // it is already registered with the queues.
  if (normals == nullptr || !services.activateColorWithDepthOf(normals, target)) return nullptr;
  const bool keepTarget = camera.GetClearMode() == kClearNone;
  const float clearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // A camera that clears nothing keeps the depth and stencil already in its target. The colour
  // cleared here belongs to the normals buffer, so that is cleared in both cases.
  device->Clear(keepTarget ? kClearColor : kClearColor | kClearDepth | kClearStencil, clearColor, 1.0f, 0);
  const Matrix4x4& worldToCamera = queues.GetWorldToCamera();
  device->SetViewMatrix(worldToCamera.m);

  const bool probes = ProbesInLevel();
  const float shadowDistance = queues.GetLightCullContext().shadowDistance;
  leftover.Reserve(leftover.Size() + state.entries->Size() / 16);
  DeferredDrawKey previous;
  int32_t batchCount = 0;
  int32_t lastPass = -1;
  int32_t lastReference = -1;
  // Declared outside the loop because later entries of a run reuse the channels that an earlier
  // entry set up.
  const PassChannelSet* channels = nullptr;
  for (const RenderQueueEntry& entry : *state.entries) {
    const VisibleNodeRecord& record = *entry.node;
    RenderNodeData* node = record.node;
    // An object is out of range only when its whole box lies past the shadow distance. With a
    // distance of 50, a view depth of 55 and a half depth of 11, the near side is at 44 and the
    // object still counts as in range. The first comparison spares nearer objects the projection.
    const bool inRange = !(entry.viewDepth > shadowDistance &&
                           shadowDistance < entry.viewDepth - GetProjectedBoxDepth(worldToCamera, record.worldBounds.extent));
    const int32_t technique = DeferredTechnique(entry.shader);
    if (technique < 0 || !HasDeferredPass(entry.shader, technique, kLightModeDeferredBase)) {
      // Objects left for forward drawing still widen the receiver box if they receive shadows
      // within range.
      if (inRange && node->receiveShadows != 0) {
        receiverBox.Encapsulate(record.worldBounds.GetMin());
        receiverBox.Encapsulate(record.worldBounds.GetMax());
      }
      leftover.PushBack(entry);
      continue;
    }
    DeferredDrawKey key;
    key.transformType = record.transformType;
    key.material = entry.material;
    key.shader = entry.shader;
    key.technique = technique;
    key.inverseScale = record.inverseScale;
    key.lodFade = record.lodFade;
    StartEntryDraws(state, *device, *node, record, entry, technique, key, previous, batchCount);
    const bool lightmapped = node->HasLightmap();
    const bool probeLit = probes && node->kind != kRenderNodeTransient && IsProbeLitObject(record);
    const int32_t reference =
        DeferredStencilReference(lightmapped || probeLit, inRange, layerMap.BitOfLayer(node->GetLayer()));
    const int32_t passes = PassCount(entry.shader, technique);
    for (int32_t pass = 0; pass < passes; ++pass) {
      if (PassLightMode(entry.shader, technique, pass) != kLightModeDeferredBase) continue;
      // The stencil reference is device state shared by the whole batch, so a new reference or
      // pass must first draw out what is pending. Resetting the count makes the test below set up
      // the state again.
      if (pass != lastPass || reference != lastReference) {
        state.batcher.Flush();
        batchCount = 0;
        lastPass = pass;
        lastReference = reference;
      }
      if (batchCount <= 1) {
        device->SetStencilState(stencil, reference);
        channels = state.ChannelsFor(ApplyPass(entry, pass, technique));
      }
      receiverBox.Encapsulate(record.worldBounds.GetMin());
      receiverBox.Encapsulate(record.worldBounds.GetMax());
      if (channels != nullptr) state.batcher.Add(node, entry.subsetIndex, channels, &record, record.transformType);
    }
  }
  state.batcher.Flush();
  SetGlobalTexture(kDeferredNormalsPropertyName, normals);
  return normals;
}

ObjectBase* RenderDeferredDepthTexture(DeferredPathState& state) {
  RenderDevice* device = GetRenderDevice();
  CameraRenderQueues& queues = *state.queues;
  const ShadowServices& services = GetShadowServices();
  ObjectBase* depth = TakeTemporary(queues, kDepthWithStencil, kFormatDepth);
  // An early return loses nothing: a target that was taken is already registered with the queues
  // and goes back with them.
  if (depth == nullptr || services.activateTarget == nullptr) return nullptr;
  services.activateTarget(depth, -1);
  const float clearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  device->Clear(kClearColor | kClearDepth | kClearStencil, clearColor, 1.0f, 0);
  device->SetViewMatrix(queues.GetWorldToCamera().m);
  // The base passes again, into the depth alone.
  for (const RenderQueueEntry& entry : *state.entries) {
    const int32_t technique = DeferredTechnique(entry.shader);
    if (technique < 0) continue;
    const VisibleNodeRecord& record = *entry.node;
    SetPerObjectShaderFactors(*device, record.lodFade, record.inverseScale);
    const int32_t passes = PassCount(entry.shader, technique);
    for (int32_t pass = 0; pass < passes; ++pass) {
      if (PassLightMode(entry.shader, technique, pass) != kLightModeDeferredBase) continue;
      const PassChannelSet* channels = state.ChannelsFor(ApplyPass(entry, pass, technique));
      if (channels == nullptr) continue;
      // These draws bypass the batcher, so each object sets its own world matrix and factors and
      // applies its pass itself.
      device->SetWorldMatrixAndType(record.worldMatrix.m, record.transformType);
      record.node->Render(entry.subsetIndex, channels);
    }
  }
  SetGlobalTexture(kDeferredDepthPropertyName, depth);
  return depth;
}

// Adds forward objects to the depth texture with a replacement shader and returns how many entries
// were submitted. It returns 0 when there is nothing to draw or a needed service is missing.
int32_t DrawForwardObjectsIntoDepth(DeferredPathState& state, const RenderQueueEntryList& leftover,
                                 ObjectBase* depthTexture, bool cameraWantsDepth) {
  RenderDevice* device = GetRenderDevice();
  const ShadowServices& services = GetShadowServices();
  const DeferredServices& deferred = GetDeferredServices();
  if (leftover.Empty() || depthTexture == nullptr || device == nullptr || services.activateTarget == nullptr ||
      deferred.depthTextureShader == nullptr) {
    return 0;
  }
  ObjectBase* shader = deferred.depthTextureShader();
  if (shader == nullptr) return 0;
  // Only the shadow receivers matter for the sun's shadow; a camera that
  // reads the depth texture itself wants every opaque object in it.
  RenderQueueEntryList selected(kLabelRenderArrays);
  for (const RenderQueueEntry& entry : leftover) {
    if (cameraWantsDepth || entry.node->node->receiveShadows != 0) selected.PushBack(entry);
  }
  if (selected.Empty()) return 0;
  // The texture is bound without a clear, because it already holds the depth of the deferred
  // objects.
  services.activateTarget(depthTexture, -1);
  device->SetViewMatrix(state.queues->GetWorldToCamera().m);
  RenderEntriesWithReplacementShader(selected, shader, kDepthReplacementTagKey);
  return static_cast<int32_t>(selected.Size());
}

void DeferredFinalPass(DeferredPathState& state, ObjectBase* target, ObjectBase* lightBuffer, bool hdr, bool linear) {
  RenderDevice* device = GetRenderDevice();
  CameraRenderQueues& queues = *state.queues;
  const ShadowServices& shadowServices = GetShadowServices();
  const RenderLoopServices& services = GetRenderLoopServices();
  device->SetNormalizationMode(0, false);
  if (shadowServices.activateTarget != nullptr) shadowServices.activateTarget(target, -1);
  const bool srgbTarget = services.isSrgbRenderTarget != nullptr && services.isSrgbRenderTarget(target);
  // The device converts to sRGB on write only for a linear-space camera without HDR whose target
  // is an sRGB one. With HDR on, or in gamma space, the values are written unconverted. The switch
  // is turned off again at the end of this pass.
  device->SetFramebufferSrgbConversion(!hdr && linear && srgbTarget);
  device->SetViewMatrix(queues.GetWorldToCamera().m);
  // Without a light buffer the final passes read the built-in white (no
  // light in the exp2 encoding).
  SetGlobalTexture(kDeferredLightBufferPropertyName, lightBuffer);
  if (shadowServices.setKeyword != nullptr) shadowServices.setKeyword(kHighRangeLightBufferKeyword, hdr);

  const bool probes = ProbesInLevel();
  const ColorRGBA ambient = LevelAmbientColor(linear);
  DeferredDrawKey previous;
  int32_t batchCount = 0;
  int32_t lastPass = -1;
  const PassChannelSet* channels = nullptr;
  for (const RenderQueueEntry& entry : *state.entries) {
    const int32_t technique = DeferredTechnique(entry.shader);
    if (technique < 0) continue;
    const VisibleNodeRecord& record = *entry.node;
    RenderNodeData* node = record.node;
    DeferredDrawKey key;
    key.transformType = record.transformType;
    key.material = entry.material;
    key.shader = entry.shader;
    key.technique = technique;
    key.inverseScale = record.inverseScale;
    key.lodFade = record.lodFade;
    // The lightmap is bound once per pass set-up, so its index and scale-offset must be part of
    // the key. Otherwise a neighbour with another lightmap would be drawn with this one.
    key.lightmapIndex = entry.lightmapIndex;
    std::memcpy(key.scaleOffset, node->lightmapScaleOffset, sizeof(key.scaleOffset));
    StartEntryDraws(state, *device, *node, record, entry, technique, key, previous, batchCount);
    const int32_t passes = PassCount(entry.shader, technique);
    for (int32_t pass = 0; pass < passes; ++pass) {
      if (PassLightMode(entry.shader, technique, pass) != kLightModeDeferredFinal) continue;
      if (pass != lastPass) {
        state.batcher.Flush();
        batchCount = 0;
        lastPass = pass;
      }
      if (batchCount <= 1) {
        ApplyLightmapSet(entry.lightmapIndex, key.scaleOffset, false);
        // Starts at zero, so without probes or for a transient node only the ambient light
        // remains. The ambient red, green and blue are added to the first three coefficients, on
        // top of any probe light.
        float sh[kShCoefficientCount] = {};
        if (probes && node->kind != kRenderNodeTransient) AddProbeLighting(record, sh);
        sh[0] += ambient.r * kAmbientShScale;
        sh[1] += ambient.g * kAmbientShScale;
        sh[2] += ambient.b * kAmbientShScale;
        // The lightmap and the coefficients are set before the pass is applied, and are left alone
        // while a run reuses its set-up.
        SetSHShaderConstants(*device, sh);
        channels = state.ChannelsFor(ApplyPass(entry, pass, technique));
      }
      if (channels != nullptr) state.batcher.Add(node, entry.subsetIndex, channels, &record, record.transformType);
    }
  }
  // The last batch is still pending after the loop and must be drawn before the lightmap and the
  // sRGB state are reset.
  state.batcher.Flush();
  ClearLightmapSet();
  device->SetFramebufferSrgbConversion(false);
}

}  // namespace orrery
