#include "render/loop/VertexLitRenderPath.h"

#include <cmath>
#include <cstring>

#include "core/math/LayerMask.h"
#include "core/objects/ObjectBase.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LevelLightmaps.h"
#include "render/lighting/LightManager.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/loop/RenderLoopServices.h"
#include "render/loop/SortedNodePrefetch.h"

namespace orrery {

namespace {

// Keys whose per-object factors differ by less than this share a batch.
constexpr float kFactorTolerance = 1e-5f;

bool gVertexLitDrawActive = false;

struct VertexLitDrawKey {
  uint8_t nodeKind = 0;
  int32_t transformType = -1;
  float inverseScale = 0.0f;
  float lodFade = 0.0f;
  ObjectBase* material = nullptr;
  ObjectBase* shader = nullptr;
  int32_t techniqueIndex = -1;
  int32_t passIndex = -1;
  const uint64_t* lightList = nullptr;
  int32_t lightmapIndex = -1;
  float scaleOffset[4] = {};
};

bool SameLightList(const uint64_t* a, const uint64_t* b) {
  if (a == b) return a != nullptr;
  if (a == nullptr || b == nullptr || a[0] != b[0]) return false;
  return std::memcmp(a + 1, b + 1, static_cast<size_t>(a[0]) * sizeof(uint64_t)) == 0;
}

const float kUnbatchedScaleOffset[4] = {1.0f, 1.0f, 0.0f, 0.0f};

// Whether four floats are the same bytes (as memcmp of them would say).
bool SameFourFloats(const float* a, const float* b) {
  uint64_t x[2];
  uint64_t y[2];
  std::memcpy(x, a, sizeof(x));
  std::memcpy(y, b, sizeof(y));
  return x[0] == y[0] && x[1] == y[1];
}

// Whether an item's key (its node kind, transform type, factors, material,
// shader, technique, pass, light list, lightmap and lightmap scale and
// offset) equals the batch's.
bool SameKey(const VertexLitDrawKey& a, uint8_t nodeKind, int32_t transformType, const VertexLitDrawData& data,
             const RenderQueueEntry& entry, int32_t pass, const uint64_t* lightList, const float* scaleOffset) {
  return a.nodeKind == nodeKind && a.transformType == transformType && a.material == entry.material &&
         a.shader == entry.shader && SameLightList(a.lightList, lightList) && a.techniqueIndex == data.techniqueIndex &&
         a.passIndex == pass && a.lightmapIndex == entry.lightmapIndex &&
         SameFourFloats(a.scaleOffset, scaleOffset) &&
         std::fabs(a.inverseScale - data.inverseScale) < kFactorTolerance &&
         std::fabs(a.lodFade - data.lodFade) < kFactorTolerance;
}

int32_t LightModeOfTag(uint32_t tag) { return static_cast<int32_t>((tag >> 16) & 0xFFu); }

// Whether a pass of this light mode is drawn by the vertex-lit path.
bool LightModeFits(int32_t mode, bool lightmapped, bool threeUnitLightmaps) {
  switch (mode) {
    case kLightModeUnlit: return true;
    case kLightModeVertex: return !lightmapped;
    case kLightModeVertexLightmap: return lightmapped && !threeUnitLightmaps;
    case kLightModeVertexLightmapThreeUnit: return lightmapped && threeUnitLightmaps;
    default: return false;
  }
}


void RunQueueHooks(RenderQueueHookMap::const_iterator& it, const RenderQueueHookMap& hooks, int32_t rangeStart,
                   int32_t limit, bool inclusive) {
  for (; it != hooks.end(); ++it) {
    if (inclusive ? it->first > limit : it->first >= limit) break;
    if (it->first >= rangeStart) it->second->DrawAtQueue();
  }
}

// What one shader gives the entries naming it: the technique of the path
// (lightmapped or not) and the passes of it this path draws, in order (at
// firstPass in the state's plan list).
struct PassPlan {
  bool valid = false;
  ObjectBase* shader = nullptr;
  bool lightmapped = false;
  int32_t technique = -1;
  uint32_t firstPass = 0;
  int32_t passCount = 0;
};

void MakePassPlan(PassPlan& plan, const RenderLoopServices& services, ObjectBase* shader, bool lightmapped,
                  uint32_t options, bool threeUnitLightmaps, GrowableArray<int32_t>& passes) {
  plan.valid = true;
  plan.shader = shader;
  plan.lightmapped = lightmapped;
  plan.firstPass = passes.Size();
  plan.passCount = 0;
  const int32_t path = lightmapped ? kTechniqueVertexLitLightmap : kTechniqueVertexLit;
  plan.technique =
      shader != nullptr && services.techniqueIndex != nullptr ? services.techniqueIndex(shader, path) : -1;
  if (plan.technique < 0) return;
  const int32_t passCount =
      services.techniquePassCount != nullptr ? services.techniquePassCount(shader, plan.technique) : 0;
  for (int32_t pass = 0; pass < passCount; ++pass) {
    const uint32_t tag = services.passTagWord != nullptr ? services.passTagWord(shader, plan.technique, pass) : 0;
    if ((tag & kPassRequiredOptionsMask & ~options) != 0) continue;
    if (!LightModeFits(LightModeOfTag(tag), lightmapped, threeUnitLightmaps)) continue;
    passes.PushBack(pass);
    ++plan.passCount;
  }
}

bool AllVisibleLightsDirectional(LightManager& manager) {
  for (const VisibleLight& visible : manager.GetVisibleLights()) {
    if (visible.light->GetType() != kLightDirectional) return false;
  }
  return true;
}

// Whether every visible light lights objects of every layer: then an
// object's layer does not change its light list.
bool VisibleLightsSeeEveryLayer(LightManager& manager) {
  for (const VisibleLight& visible : manager.GetVisibleLights()) {
    if (visible.light->GetLayerFilter().bits != LayerMask::All().bits) return false;
  }
  return true;
}

uint32_t AppendEmptyLightList(LightSetBuffer& buffer) {
  const uint32_t offset = buffer.Size();
  buffer.PushBack(0);
  return offset;
}

}  // namespace

void SetVertexLitDrawActive() { gVertexLitDrawActive = true; }
void ClearVertexLitDrawActive() { gVertexLitDrawActive = false; }
bool IsVertexLitDrawActive() { return gVertexLitDrawActive; }

VertexLitPathState::VertexLitPathState()
    : drawData(kLabelRenderArrays),
      lightLists(kLabelRenderArrays),
      scratch(kLabelRenderArrays),
      sortItems(kLabelRenderArrays),
      planPasses(kLabelRenderArrays) {
  drawData.Reserve(kVertexLitDrawDataReserve);
}

const PassChannelSet* VertexLitPathState::ChannelsFor(const VertexBatchLayout* layout) {
  if (layout == nullptr) return nullptr;
  PassChannelSet& set = channelSets[layout];
  set.flags = kPassAllowsBatching;
  set.drawContext = layout;
  return &set;
}

void VertexLitRenderQueue(VertexLitPathState& state, CameraRenderQueues& queues, RenderQueueEntryList& entries,
                          bool opaque, bool linear) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  device->ResetCameraState();
  state.queues = &queues;
  state.entries = &entries;
  state.drawData.Clear();
  state.sortItems.Clear();
  state.lightLists.Clear();
  state.scratch.Clear();
  state.planPasses.Clear();

  const RenderLoopServices& services = GetRenderLoopServices();
  const uint32_t options =
      services.availablePassOptions != nullptr ? services.availablePassOptions() : kPassRequiredOptionsMask;
  const bool threeUnitLightmaps = ThreeUnitLightmapsAvailable();
  LightManager* manager = GetLightManager();

  // Nothing the loop calls changes a shader, a light or a node's layer, so
  // what an entry's shader gives (its technique and the passes this path
  // draws of it) is worked out once per run of entries naming the same
  // shader, and when every light the camera sees is directional the light
  // list depends only on the layer and on whether the object is
  // lightmapped: objects that agree in both share one list (in the
  // lightmapping alone when every such light sees every layer).
  PassPlan plan;
  const bool placeFreeLights = manager != nullptr && AllVisibleLightsDirectional(*manager);
  const bool layerFreeLights = placeFreeLights && VisibleLightsSeeEveryLayer(*manager);
  // One record per entry and at least one item per entry are written in
  // place; the item storage grows when an entry has more passes.
  const uint32_t entryCount = entries.Size();
  const bool room = state.drawData.Reserve(entryCount) && state.sortItems.Reserve(entryCount);
  VertexLitDrawData* drawData = state.drawData.Data();
  RenderQueueSortItem* items = state.sortItems.Data();
  uint32_t itemCount = 0;
  uint32_t itemCapacity = state.sortItems.Capacity();
  // The level's lightmap sets do not change while the list is prepared.
  int32_t lastLightmapIndex = -1;
  bool lastLightmapUsable = false;
  // The current plan and shared list in locals: the loop's stores cannot
  // change them, so they stay in registers between the entries of a run.
  bool planValid = false;
  ObjectBase* planShader = nullptr;
  bool planLightmapped = false;
  int32_t planTechnique = -1;
  uint32_t planPassCount = 0;
  const int32_t* planPassList = nullptr;
  int32_t sharedLayer = -1;
  bool sharedLightmapped = false;
  uint32_t sharedOffset = 0;
  const RenderQueueEntry* entryData = entries.Data();
  const uint32_t walkedCount = room ? entryCount : 0;
  // An entry of one pass that took the shared light list lets the entries
  // after it with the same shader and lightmap index (and layer, where
  // the lights pick layers) take the same list and item: the steps below
  // would give them exactly that, so they are written in a short loop of
  // their own.
  bool repeatEntry = false;
  uint32_t repeatFlags = 0;
  for (uint32_t t = 0; t < walkedCount; ++t) {
    if (repeatEntry) {
      repeatEntry = false;
      const VertexLitDrawData repeated{0.0f, 0.0f, sharedOffset, planTechnique};
      for (; t < walkedCount && itemCount < itemCapacity; ++t) {
        const RenderQueueEntry& next = entryData[t];
        if (next.shader != planShader || next.lightmapIndex != lastLightmapIndex) break;
        const VisibleNodeRecord& nextRecord = *next.node;
        if (!layerFreeLights && (nextRecord.node == nullptr ? 0 : (nextRecord.node->GetLayer() & 31)) != sharedLayer) {
          break;
        }
        VertexLitDrawData& nextData = drawData[t];
        nextData = repeated;
        nextData.inverseScale = nextRecord.inverseScale;
        nextData.lodFade = nextRecord.lodFade;
        items[itemCount++] = RenderQueueSortItem{static_cast<int32_t>(t), repeatFlags};
      }
      if (t >= walkedCount) break;
    }
    const RenderQueueEntry& entry = entryData[t];
    const VisibleNodeRecord& record = *entry.node;
    VertexLitDrawData& data = drawData[t];
    data.inverseScale = record.inverseScale;
    data.lodFade = record.lodFade;
    data.lightListOffset = 0;
    // The index must select one of the level's sets, and that set must have
    // its first texture.
    if (entry.lightmapIndex != lastLightmapIndex) {
      lastLightmapIndex = entry.lightmapIndex;
      lastLightmapUsable = LevelLightmapSetIsUsable(entry.lightmapIndex);
    }
    const bool lightmapped = lastLightmapUsable;
    if (!planValid || planShader != entry.shader || planLightmapped != lightmapped) {
      MakePassPlan(plan, services, entry.shader, lightmapped, options, threeUnitLightmaps, state.planPasses);
      planValid = true;
      planShader = plan.shader;
      planLightmapped = plan.lightmapped;
      planTechnique = plan.technique;
      planPassCount = plan.technique >= 0 ? static_cast<uint32_t>(plan.passCount) : 0;
      planPassList = state.planPasses.Data() + plan.firstPass;
    }
    data.techniqueIndex = planTechnique;
    if (planTechnique < 0) continue;
    if (manager == nullptr) {
      data.lightListOffset = AppendEmptyLightList(state.lightLists);
    } else if (placeFreeLights) {
      // Lights that see every layer give every layer the same list.
      const int32_t layer = layerFreeLights || record.node == nullptr ? 0 : (record.node->GetLayer() & 31);
      if (sharedLayer != layer || sharedLightmapped != lightmapped) {
        sharedOffset = CollectObjectLightList(*manager, record, lightmapped, state.lightLists, state.scratch);
        sharedLayer = layer;
        sharedLightmapped = lightmapped;
      }
      data.lightListOffset = sharedOffset;
    } else {
      data.lightListOffset = CollectObjectLightList(*manager, record, lightmapped, state.lightLists, state.scratch);
    }

    const uint32_t passCount = planPassCount;
    if (itemCount + passCount > itemCapacity) {
      state.sortItems.Resize(itemCount);
      const uint32_t grown = itemCapacity * 2 > itemCount + passCount ? itemCapacity * 2 : itemCount + passCount;
      if (!state.sortItems.Reserve(grown)) continue;
      items = state.sortItems.Data();
      itemCapacity = state.sortItems.Capacity();
    }
    if (passCount == 1) {
      repeatFlags = (static_cast<uint32_t>(planPassList[0]) & kItemPassMask) | kVertexLitFirstPassBit;
      items[itemCount++] = RenderQueueSortItem{static_cast<int32_t>(t), repeatFlags};
      repeatEntry = placeFreeLights;
      continue;
    }
    const bool several = passCount >= 2;
    for (uint32_t i = 0; i < passCount; ++i) {
      RenderQueueSortItem& item = items[itemCount++];
      item.entryIndex = static_cast<int32_t>(t);
      item.flags = (static_cast<uint32_t>(planPassList[i]) & kItemPassMask) |
                   (several ? kVertexLitSeveralPassesBit : 0u) | (i == 0 ? kVertexLitFirstPassBit : 0u);
    }
  }
  if (room) {
    state.drawData.Resize(entryCount);
    state.sortItems.Resize(itemCount);
  } else {
    // Without room for the list nothing of it is drawn (the memory manager
    // has reported it); the queue hooks still run.
    state.sortItems.Clear();
  }
  if (opaque) {
    SortVertexLitOpaqueItems(entries.Data(), state.sortItems.Data(), state.sortItems.Size(), state.opaqueOrder);
  } else {
    SortVertexLitTransparentItems(entries.Data(), state.sortItems.Data(), state.sortItems.Size(),
                                  state.transparentOrder);
  }
  ObjectBase* target = queues.GetCamera().GetCurrentTarget();
  const bool srgbWrite = linear && (target == nullptr || (services.isSrgbRenderTarget != nullptr &&
                                                          services.isSrgbRenderTarget(target)));
  VertexLitDrawQueue(state, srgbWrite);
}

void VertexLitDrawQueue(VertexLitPathState& state, bool srgbWrite) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  CameraRenderQueues& queues = *state.queues;
  const RenderQueueHookMap& hooks = GetCameraRegistry().GetQueueHooks();
  auto hook = hooks.begin();
  const bool runHooks = !queues.SkipsQueueHooks();
  int32_t lastQueue = queues.GetQueueRangeStart();
  const Matrix4x4& worldToCamera = queues.GetWorldToCamera();
  const Matrix4x4 identity = Matrix4x4::Identity();
  const RenderLoopServices& services = GetRenderLoopServices();
  const ColorRGBA ambientColor = LevelAmbientColor(GetColorSpaceSetting() == 1);
  const float ambient[4] = {ambientColor.r, ambientColor.g, ambientColor.b, ambientColor.a};

  device->SetViewMatrix(worldToCamera.m);
  VertexLitDrawKey previous;
  int32_t batchCount = 0;
  const PassChannelSet* channelSet = nullptr;
  device->SetFramebufferSrgbConversion(srgbWrite);
  SetVertexLitDrawActive();

  // The lists in locals, so that the device and node calls of the loop do
  // not make it read them through the state again for every item; a
  // render-queue hook may draw, so they are read again after hooks ran.
  const RenderQueueSortItem* items = state.sortItems.Data();
  uint32_t itemCount = state.sortItems.Size();
  const RenderQueueEntry* entries = state.entries->Data();
  const VertexLitDrawData* drawData = state.drawData.Data();
  const uint64_t* lightLists = state.lightLists.Data();
  DrawBatcher& batcher = state.batcher;
  for (uint32_t itemIndex = 0; itemIndex < itemCount; ++itemIndex) {
    const RenderQueueSortItem item = items[itemIndex];
    PrefetchSortedNodes(items, itemCount, entries, itemIndex);
    const RenderQueueEntry& entry = entries[static_cast<uint32_t>(item.entryIndex)];
    const VertexLitDrawData& data = drawData[static_cast<uint32_t>(item.entryIndex)];
    const VisibleNodeRecord& record = *entry.node;
    RenderNodeData* node = record.node;
    const int32_t pass = ItemPassIndex(item.flags);
    const uint64_t* list = lightLists + data.lightListOffset;

    if (entry.queue > lastQueue) {
      batcher.Flush();
      batchCount = 0;
      ClearVertexLitDrawActive();
      if (runHooks) {
        RunQueueHooks(hook, hooks, queues.GetQueueRangeStart(), entry.queue, true);
        items = state.sortItems.Data();
        itemCount = state.sortItems.Size();
        entries = state.entries->Data();
        drawData = state.drawData.Data();
        lightLists = state.lightLists.Data();
      }
      lastQueue = entry.queue;
      SetVertexLitDrawActive();
    }

    // The key is compared field by field with the batch's and written only
    // when a new batch starts.
    const bool batched = node->GetBatchKey() != 0;
    const float* scaleOffset = batched ? kUnbatchedScaleOffset : node->lightmapScaleOffset;
    if (previous.lightmapIndex != entry.lightmapIndex) device->ResetCameraState();
    if ((batched || (item.flags & kVertexLitSeveralPassesBit) == 0) &&
        SameKey(previous, node->kind, record.transformType, data, entry, pass, list, scaleOffset)) {
      ++batchCount;
    } else {
      batcher.Flush();
      previous.nodeKind = node->kind;
      previous.transformType = record.transformType;
      previous.inverseScale = data.inverseScale;
      previous.lodFade = data.lodFade;
      previous.material = entry.material;
      previous.shader = entry.shader;
      previous.techniqueIndex = data.techniqueIndex;
      previous.passIndex = pass;
      previous.lightList = list;
      previous.lightmapIndex = entry.lightmapIndex;
      std::memcpy(previous.scaleOffset, scaleOffset, sizeof(previous.scaleOffset));
      batchCount = 0;
    }

    device->SetWorldMatrix(identity.m);
    device->SetAmbientLight(ambient);
    SetPerObjectShaderFactors(*device, data.lodFade, data.inverseScale);
    bool setUp = batchCount < 1;
    if (node->propertyOverrides != nullptr &&
        ApplyRendererPropertyOverrides(*node, entry.material, entry.shader, data.techniqueIndex)) {
      batcher.Flush();
      previous.material = nullptr;
      batchCount = 0;
      setUp = true;
    }
    if (setUp) {
      // Fixed-function passes read the lightmap through its texture matrix.
      ApplyLightmapSet(entry.lightmapIndex, scaleOffset, true);
      const int32_t lightCount = static_cast<int32_t>(list[0]);
      SetFixedFunctionLightList(*device, lightCount, reinterpret_cast<LightComponent* const*>(list + 1));
      channelSet = state.ChannelsFor(services.applyPass != nullptr
                                         ? services.applyPass(entry.material, pass, entry.shader, data.techniqueIndex)
                                         : nullptr);
    }
    if (channelSet != nullptr) batcher.Add(node, entry.subsetIndex, channelSet, &record, record.transformType);
  }
  batcher.Flush();
  ClearLightmapSet();
  ClearVertexLitDrawActive();
  device->SetFramebufferSrgbConversion(false);
  device->SetViewMatrix(worldToCamera.m);
  if (runHooks) RunQueueHooks(hook, hooks, queues.GetQueueRangeStart(), queues.GetQueueRangeEnd(), false);
}

}  // namespace orrery
