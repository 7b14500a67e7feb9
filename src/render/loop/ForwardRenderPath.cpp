// The forward path: per-object light sets, one sort item per drawable pass,
// then item by item through the draw batcher with the object's lights;
// additional-light passes once per per-pixel light inside the light's
// scissor rectangle; render-queue hooks as the drawn queue passes them.
#include "render/loop/ForwardRenderPath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/objects/ObjectBase.h"
#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LevelLightmaps.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/loop/RenderLoopServices.h"
#include "render/loop/SortedNodePrefetch.h"
#include "render/shadows/ForwardShadows.h"
#include "render/shadows/ShadowMaps.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

// Draw keys whose per-object factors differ by less than this share a batch.
constexpr float kFactorTolerance = 1e-5f;
// Light sets whose fades differ by less than this are equal.
constexpr float kFadeTolerance = 1e-5f;
// The key's small fields in one word, compared at once: the pass index
// and light mode (the item flags' low 16 bits), whether the object receives
// shadows here, the node kind and the lightmap index.
uint64_t SmallKeyFields(uint32_t itemFlags, uint8_t receivesShadowsHere, uint8_t nodeKind, uint16_t lightmapIndex) {
  return (itemFlags & 0xFFFFu) | (uint64_t{receivesShadowsHere} << 16) | (uint64_t{nodeKind} << 24) |
         (uint64_t{lightmapIndex} << 32);
}

struct ForwardDrawKey {
  int32_t transformType = -1;
  float inverseScale = 0.0f;
  float lodFade = 0.0f;
  ObjectBase* material = nullptr;
  ObjectBase* shader = nullptr;
  int32_t techniqueIndex = -1;
  // SmallKeyFields; the first key's equals no other (its top bits are set).
  uint64_t smallFields = UINT64_MAX;
  const ForwardLightSet* lightSet = nullptr;
  float scaleOffset[4] = {};
};

bool SameLightSet(const ForwardLightSet* a, const ForwardLightSet* b) {
  if (a == b) return a != nullptr;
  if (a == nullptr || b == nullptr) return false;
  if (a->mainLight != b->mainLight || a->perPixelLightLimit != b->perPixelLightLimit ||
      a->vertexLightCount != b->vertexLightCount) {
    return false;
  }
  const int32_t count = a->perPixelLightLimit + a->vertexLightCount;
  for (int32_t i = 0; i < count; ++i) {
    if (a->Lights()[i] != b->Lights()[i]) return false;
  }
  if (std::memcmp(a->sh, b->sh, sizeof(a->sh)) != 0) return false;
  return std::fabs(a->firstVertexFade - b->firstVertexFade) < kFadeTolerance &&
         std::fabs(a->lastVertexFade - b->lastVertexFade) < kFadeTolerance;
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
// shader, technique, light mode, pass, light set, shadow receiving,
// lightmap and lightmap scale and offset) equals the batch's.
bool SameKey(const ForwardDrawKey& a, uint64_t smallFields, int32_t transformType, const ForwardDrawData& data,
             const RenderQueueEntry& entry, const ForwardLightSet* set, const float* scaleOffset) {
  return a.smallFields == smallFields && a.transformType == transformType && a.material == entry.material &&
         a.shader == entry.shader && SameLightSet(a.lightSet, set) && a.techniqueIndex == data.techniqueIndex &&
         SameFourFloats(a.scaleOffset, scaleOffset) &&
         std::fabs(a.inverseScale - data.inverseScale) < kFactorTolerance &&
         std::fabs(a.lodFade - data.lodFade) < kFactorTolerance;
}

int32_t TechniqueOf(ObjectBase* shader, int32_t path) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return shader != nullptr && services.techniqueIndex != nullptr ? services.techniqueIndex(shader, path) : -1;
}

int32_t PassCountOf(ObjectBase* shader, int32_t technique) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return services.techniquePassCount != nullptr ? services.techniquePassCount(shader, technique) : 0;
}

uint32_t PassTagOf(ObjectBase* shader, int32_t technique, int32_t pass) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return services.passTagWord != nullptr ? services.passTagWord(shader, technique, pass) : 0;
}

const VertexBatchLayout* ApplyPass(const RenderQueueEntry& entry, int32_t pass, int32_t technique) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return services.applyPass != nullptr ? services.applyPass(entry.material, pass, entry.shader, technique) : nullptr;
}

// Whether a pass of the given light mode is drawn for the object.
bool LightModeFits(int32_t mode, bool vertexLitFallback, bool lightmapped, bool threeUnitLightmaps,
                   const ForwardLightSet& set) {
  if (vertexLitFallback) {
    switch (mode) {
      case kLightModeUnlit: return true;
      case kLightModeVertex: return !lightmapped;
      case kLightModeVertexLightmap: return lightmapped && !threeUnitLightmaps;
      case kLightModeVertexLightmapThreeUnit: return lightmapped && threeUnitLightmaps;
      default: return false;
    }
  }
  switch (mode) {
    case kLightModeUnlit:
    case kLightModePixelBase: return true;
    case kLightModePixelAdditional: return set.perPixelLightLimit > 0;
    default: return false;
  }
}

int32_t LightModeOfTag(uint32_t tag) { return static_cast<int32_t>((tag >> 16) & 0xFFu); }

// The sort item flags the last entry's passes gave, and what they depend
// on: the run of entries of one shader and lightmap state they were made
// in (which fixes the technique and the fallback) and whether the set had
// per-pixel lights.
struct KeptItemFlags {
  static constexpr int32_t kMaxFlags = 8;
  bool valid = false;
  uint32_t run = 0;
  bool pixelLights = false;
  int32_t count = 0;
  std::array<uint32_t, kMaxFlags> flags{};
};

// What the build loop asks of an entry's shader: its technique and that
// technique's passes. Entries of one shader follow each other, and nothing
// runs between them that could change a shader, so the answers are kept
// from one entry to the next while the shader and technique stay the same.
class TechniqueAnswers {
 public:
  // The technique of the entry (the forward one, else the vertex-lit one
  // that fits the lightmap state); -1 when the shader has neither.
  int32_t Choose(ObjectBase* shader, bool lightmapped, bool& vertexLitFallback) {
    if (shader != shader_) {
      shader_ = shader;
      for (int32_t& known : techniques_) known = kUnknown;
      technique_ = kUnknown;
    }
    int32_t technique = Technique(kTechniqueForward);
    vertexLitFallback = technique < 0;
    if (vertexLitFallback) technique = Technique(lightmapped ? kTechniqueVertexLitLightmap : kTechniqueVertexLit);
    if (technique >= 0 && technique != technique_) LoadPasses(technique);
    return technique;
  }
  int32_t PassCount() const { return passCount_; }
  uint32_t PassTag(int32_t pass) const {
    return pass < kKeptTags ? tags_[pass] : PassTagOf(shader_, technique_, pass);
  }
  bool HasPixelPasses() const { return hasPixelPasses_; }

 private:
  static constexpr int32_t kUnknown = -2;
  static constexpr int32_t kKeptTags = 16;

  int32_t Technique(int32_t path) {
    int32_t& known = techniques_[path];
    if (known == kUnknown) known = TechniqueOf(shader_, path);
    return known;
  }
  void LoadPasses(int32_t technique) {
    technique_ = technique;
    passCount_ = PassCountOf(shader_, technique);
    hasPixelPasses_ = false;
    for (int32_t pass = 0; pass < passCount_; ++pass) {
      const uint32_t tag = PassTagOf(shader_, technique, pass);
      if (pass < kKeptTags) tags_[pass] = tag;
      const int32_t mode = LightModeOfTag(tag);
      hasPixelPasses_ = hasPixelPasses_ || mode == kLightModePixelBase || mode == kLightModePixelAdditional;
    }
  }

  ObjectBase* shader_ = nullptr;
  int32_t techniques_[4] = {kUnknown, kUnknown, kUnknown, kUnknown};
  int32_t technique_ = kUnknown;
  int32_t passCount_ = 0;
  bool hasPixelPasses_ = false;
  uint32_t tags_[kKeptTags] = {};
};

// Runs the hooks from `it` whose queue number is below `limit` (inclusive
// when `inclusive`), skipping those below the range start.
void RunQueueHooks(RenderQueueHookMap::const_iterator& it, const RenderQueueHookMap& hooks, int32_t rangeStart,
                   int32_t limit, bool inclusive) {
  for (; it != hooks.end(); ++it) {
    if (inclusive ? it->first > limit : it->first >= limit) break;
    if (it->first >= rangeStart) it->second->DrawAtQueue();
  }
}

// Without a light manager (no light was ever made) objects draw with no
// lights: an empty set.
uint32_t AppendUnlitLightSet(LightSetBuffer& buffer) {
  const uint32_t offset = buffer.Size();
  constexpr uint32_t kWords = sizeof(ForwardLightSet) / sizeof(uint64_t);
  for (uint32_t i = 0; i < kWords; ++i) buffer.PushBack(0);
  return offset;
}

// Neighbouring objects mostly get the same lights: a set equal word for
// word to the set appended before it is dropped again and the earlier one
// shared, which keeps the buffer small and lets the draw loop see equal
// sets by their address.
class LightSetSharing {
 public:
  uint32_t Share(LightSetBuffer& buffer, uint32_t offset) {
    const uint32_t end = buffer.Size();
    const bool same = hasLast_ && end - offset == offset - last_ &&
                      std::memcmp(buffer.Data() + last_, buffer.Data() + offset, (end - offset) * sizeof(uint64_t)) == 0;
    if (same) {
      buffer.Resize(offset);
      return last_;
    }
    hasLast_ = true;
    last_ = offset;
    return offset;
  }

 private:
  bool hasLast_ = false;
  uint32_t last_ = 0;
};

}  // namespace

ForwardPathState::ForwardPathState()
    : drawData(kLabelRenderArrays),
      lightSets(kLabelRenderArrays),
      scratch(kLabelRenderArrays),
      sortItems(kLabelRenderArrays),
      activeLights(kLabelRenderArrays),
      shadowReceivers(kLabelRenderArrays) {
  mainLightReceivers.InitEmpty();
}

const PassChannelSet* ForwardPathState::ChannelsFor(const VertexBatchLayout* layout) {
  if (layout == nullptr) return nullptr;
  PassChannelSet& set = channelSets[layout];
  set.flags = kPassAllowsBatching;
  set.drawContext = layout;
  return &set;
}

void ForwardRenderQueue(ForwardPathState& state, CameraRenderQueues& queues, RenderQueueEntryList& entries,
                        bool opaque, bool finalStage, bool linear) {
  const RenderLoopServices& services = GetRenderLoopServices();
  const int32_t pixelLightLimit =
      services.pixelLightLimit != nullptr ? services.pixelLightLimit() : kDefaultPixelLightLimit;
  const uint32_t options = services.availablePassOptions != nullptr ? services.availablePassOptions()
                                                                    : kPassRequiredOptionsMask;
  const bool threeUnitLightmaps = ThreeUnitLightmapsAvailable();
  // Dual lightmaps carry the indirect light that probes would add.
  const bool noProbes = LevelLightmapsMode() == kLevelLightmapsDual;
  state.queues = &queues;
  state.entries = &entries;
  state.drawData.Clear();
  state.sortItems.Clear();
  state.lightSets.Clear();
  state.scratch.Clear();
  state.ambient = LevelAmbientColor(linear);
  LightManager* manager = GetLightManager();
  TechniqueAnswers answers;
  LightSetSharing sharing;
  // Shadows are drawn for opaque lists only.
  LightCullContext& cullContext = queues.GetLightCullContext();
  const bool shadowsEnabled =
      opaque && AreShadowsSupported() && GetQualityShadowMode() != 0 && cullContext.shadowDistance > 0.0f;
  state.activeLights.Clear();
  state.shadowReceivers.Clear();
  state.mainLightReceivers.InitEmpty();
  state.mainShadowLight = nullptr;
  uint64_t lastPlaceFreeKey = 0;
  uint32_t lastPlaceFreeSet = 0;
  KeptItemFlags keptFlags;
  const PlaceFreeLightFacts placeFreeFacts =
      manager != nullptr ? GetPlaceFreeLightFacts(*manager) : PlaceFreeLightFacts();

  // One record per entry and at least one item per entry are written in
  // place; the item storage grows when an entry has more passes.
  const uint32_t entryCount = entries.Size();
  // Twice the room when it grows: a count that rises by one entry a frame
  // (objects coming into view) then takes a block only now and then, and
  // the lists filled per entry below never grow in the loop.
  // The lists are given the room of the entry list, which has the room of
  // the scene's entries: more entries in view then take nothing.
  const uint32_t entryRoom = std::max(entryCount, entries.OwnsStorage() ? entries.Capacity() : 0u);
  auto roomFor = [entryCount, entryRoom](auto& list) {
    if (entryRoom <= list.Capacity() && list.OwnsStorage()) return true;
    const bool fits = entryCount <= list.Capacity() && list.OwnsStorage();
    return list.Reserve(fits ? entryRoom : std::max(entryRoom, 2 * list.Capacity())) || fits;
  };
  const bool room = roomFor(state.drawData) && roomFor(state.sortItems);
  // At most one shadow receiver per entry: they are written through a
  // local pointer and count, and the list given its size after the loop.
  (void)roomFor(state.shadowReceivers);
  int32_t* receivers = state.shadowReceivers.Data();
  uint32_t receiverCount = 0;
  uint32_t receiverCapacity = state.shadowReceivers.OwnsStorage() ? state.shadowReceivers.Capacity() : 0;
  ForwardDrawData* drawData = state.drawData.Data();
  RenderQueueSortItem* items = state.sortItems.Data();
  uint32_t itemCount = 0;
  uint32_t itemCapacity = state.sortItems.Capacity();
  auto appendItem = [&](const RenderQueueSortItem& item) {
    if (itemCount == itemCapacity) {
      state.sortItems.Resize(itemCount);
      if (!state.sortItems.PushBack(item)) return;
      items = state.sortItems.Data();
      itemCapacity = state.sortItems.Capacity();
      ++itemCount;
      return;
    }
    items[itemCount++] = item;
  };
  // The technique of the last entry's shader and lightmap state, in locals:
  // a run of entries that agree in both takes it without asking again.
  bool runValid = false;
  ObjectBase* runShader = nullptr;
  bool runLightmapped = false;
  int32_t runTechnique = -1;
  bool runFallback = false;
  // The run's light options (what the technique and the lightmap state
  // give), and its number: item flags kept within one run need not compare
  // what the run fixes.
  ForwardLightOptions runOptions;
  runOptions.noProbes = noProbes;
  runOptions.maxPixelLights = pixelLightLimit;
  runOptions.ambient = state.ambient;
  uint64_t runOptionBits = 0;
  uint32_t runNumber = 0;
  // Without probes and layer-picking lights, and with directional lights
  // only, an object's place-free key is its run's option bits.
  const bool keyIsRunBits =
      !placeFreeFacts.levelHasProbes && placeFreeFacts.allDirectional && !placeFreeFacts.layersMatter;
  // The main light of the last set whose shadow receiving was looked at,
  // and that light when it casts shadows (else null): entries sharing a
  // set share the answer.
  uint32_t shadowSetOffset = UINT32_MAX;
  // The kept flags when they are one item's, in locals, with the run and
  // per-pixel state they were made for (0: none kept).
  uint64_t keptSingleKey = 0;
  uint32_t keptSingleFlags = 0;
  LightComponent* shadowingMain = nullptr;
  // An entry that took the run's shared light set and its one kept item,
  // with no shadows to gather, lets the entries after it that keep the
  // run's shader and lightmap state take the same set and item flags: the
  // steps below would give them exactly that (same run, same place-free
  // key, hence the same set and per-pixel state), so they are written in a
  // short loop of their own.
  const bool runsCanRepeat = manager != nullptr && keyIsRunBits && !shadowsEnabled;
  bool repeatRun = false;
  for (uint32_t t = 0; room && t < entryCount; ++t) {
    if (repeatRun) {
      repeatRun = false;
      const ForwardDrawData repeated{0.0f, 0.0f, lastPlaceFreeSet, runTechnique};
      for (; t < entryCount && itemCount < itemCapacity; ++t) {
        const RenderQueueEntry& next = entries[t];
        if (next.shader != runShader) break;
        const VisibleNodeRecord& nextRecord = *next.node;
        if (nextRecord.node->HasLightmap() != runLightmapped) break;
        ForwardDrawData& nextData = drawData[t];
        nextData = repeated;
        nextData.inverseScale = nextRecord.inverseScale;
        nextData.lodFade = nextRecord.lodFade;
        items[itemCount++] = RenderQueueSortItem{static_cast<int32_t>(t), keptSingleFlags};
      }
      if (t >= entryCount) break;
    }
    const RenderQueueEntry& entry = entries[t];
    const VisibleNodeRecord& record = *entry.node;
    const bool lightmapped = record.node->HasLightmap();
    ForwardDrawData& data = drawData[t];
    data = ForwardDrawData();
    data.inverseScale = record.inverseScale;
    data.lodFade = record.lodFade;
    if (!runValid || entry.shader != runShader || lightmapped != runLightmapped) {
      runTechnique = answers.Choose(entry.shader, lightmapped, runFallback);
      runValid = true;
      runShader = entry.shader;
      runLightmapped = lightmapped;
      runOptions.lightmapped = lightmapped;
      runOptions.vertexLitFallback = runFallback;
      runOptions.allVertex = !runFallback && !answers.HasPixelPasses();
      runOptionBits = PlaceFreeOptionBits(runOptions);
      ++runNumber;
    }
    const bool vertexLitFallback = runFallback;
    data.techniqueIndex = runTechnique;
    if (data.techniqueIndex < 0) continue;
    if (manager != nullptr) {
      const ForwardLightOptions& lightOptions = runOptions;
      // An object whose lights do not depend on its place takes the set
      // of the last such object with the same key.
      const uint64_t placeFreeKey =
          keyIsRunBits ? runOptionBits : PlaceFreeLightSetKey(placeFreeFacts, record, runOptionBits);
      if (placeFreeKey != 0 && placeFreeKey == lastPlaceFreeKey) {
        data.lightSetOffset = lastPlaceFreeSet;
      } else {
        data.lightSetOffset = sharing.Share(
            state.lightSets, BuildForwardLightSet(*manager, record, lightOptions, state.lightSets, state.scratch));
        if (placeFreeKey != 0) {
          lastPlaceFreeKey = placeFreeKey;
          lastPlaceFreeSet = data.lightSetOffset;
        }
      }
    } else {
      data.lightSetOffset = sharing.Share(state.lightSets, AppendUnlitLightSet(state.lightSets));
    }
    const ForwardLightSet& set = LightSetAt(state.lightSets, data.lightSetOffset);
    if (shadowsEnabled && IsInShadowRange(record.worldBounds, cullContext)) {
      if (receiverCount < receiverCapacity) {
        receivers[receiverCount++] = static_cast<int32_t>(t);
      } else {
        state.shadowReceivers.Resize(receiverCount);
        state.shadowReceivers.PushBack(static_cast<int32_t>(t));
        receivers = state.shadowReceivers.Data();
        receiverCount = state.shadowReceivers.Size();
        receiverCapacity = state.shadowReceivers.OwnsStorage() ? state.shadowReceivers.Capacity() : 0;
      }
      if (record.node->receiveShadows != 0) {
        if (data.lightSetOffset != shadowSetOffset) {
          shadowSetOffset = data.lightSetOffset;
          LightComponent* main = set.mainLight;
          shadowingMain = main != nullptr && main->GetShadows().shadowType != kShadowsNone ? main : nullptr;
        }
        if (LightComponent* main = shadowingMain) {
          if (state.mainShadowLight == nullptr) state.mainShadowLight = main;
          if (main == state.mainShadowLight) {
            state.mainLightReceivers.Encapsulate(record.worldBounds.GetMin());
            state.mainLightReceivers.Encapsulate(record.worldBounds.GetMax());
          }
        }
        // Techniques with per-pixel passes receive the additional lights'
        // shadows in those passes.
        if (answers.HasPixelPasses()) {
          AddAdditionalLightReceivers(record.worldBounds, state.activeLights, set, queues.GetWorldToCamera(),
                                      cullContext.shadowDistance);
        }
      }
    }

    // The items' flags depend only on the technique, the fallback and
    // lightmap states and whether the set has per-pixel lights: a run of
    // entries that agree in them reuses the flags of the first.
    const bool pixelLights = set.perPixelLightLimit > 0;
    const uint64_t keptKey = (uint64_t{runNumber} << 1 | (pixelLights ? 1u : 0u)) + 1;
    if (keptSingleKey == keptKey && itemCount < itemCapacity) {
      items[itemCount++] = RenderQueueSortItem{static_cast<int32_t>(t), keptSingleFlags};
      repeatRun = runsCanRepeat;
      continue;
    }
    if (keptFlags.valid && keptFlags.run == runNumber && keptFlags.pixelLights == pixelLights) {
      for (int32_t i = 0; i < keptFlags.count; ++i) {
        appendItem(RenderQueueSortItem{static_cast<int32_t>(t), keptFlags.flags[i]});
      }
      continue;
    }
    keptFlags.valid = false;
    keptSingleKey = 0;
    int32_t keptCount = 0;
    const int32_t passCount = answers.PassCount();
    int32_t usable = 0;
    auto passUsable = [&](int32_t pass, int32_t& mode) {
      const uint32_t tag = answers.PassTag(pass);
      mode = LightModeOfTag(tag);
      if ((tag & kPassRequiredOptionsMask & ~options) != 0) return false;
      return LightModeFits(mode, vertexLitFallback, lightmapped, threeUnitLightmaps, set);
    };
    for (int32_t pass = 0; pass < passCount && usable < 2; ++pass) {
      int32_t mode = 0;
      if (passUsable(pass, mode)) ++usable;
    }
    const bool several = usable == 2;
    bool first = true;
    for (int32_t pass = 0; pass < passCount; ++pass) {
      int32_t mode = 0;
      if (!passUsable(pass, mode)) continue;
      RenderQueueSortItem item;
      item.entryIndex = static_cast<int32_t>(t);
      item.flags = MakeForwardItemFlags(pass, mode, first, several);
      appendItem(item);
      if (keptCount < KeptItemFlags::kMaxFlags) keptFlags.flags[keptCount] = item.flags;
      ++keptCount;
      first = false;
    }
    if (keptCount <= KeptItemFlags::kMaxFlags) {
      keptFlags = KeptItemFlags{true, runNumber, pixelLights, keptCount, keptFlags.flags};
      if (keptCount == 1) {
        keptSingleKey = keptKey;
        keptSingleFlags = keptFlags.flags[0];
        repeatRun = runsCanRepeat;
      }
    }
  }
  state.shadowReceivers.Resize(receiverCount);
  if (room) {
    state.drawData.Resize(entryCount);
    state.sortItems.Resize(itemCount);
  } else {
    // Without room for the list nothing of it is drawn (the memory manager
    // has reported it).
    state.sortItems.Clear();
  }
  if (opaque) {
    SortForwardOpaqueItems(entries.Data(), state.sortItems.Data(), state.sortItems.Size(), state.opaqueOrder);
  } else {
    SortForwardTransparentItems(entries.Data(), state.sortItems.Data(), state.sortItems.Size(),
                                state.transparentOrder);
  }
  ObjectBase* target = queues.GetCamera().GetCurrentTarget();
  const bool srgbWrite = linear && (target == nullptr || (services.isSrgbRenderTarget != nullptr &&
                                                          services.isSrgbRenderTarget(target)));
  ForwardDrawQueue(state, finalStage, srgbWrite);
}

void ForwardDrawQueue(ForwardPathState& state, bool finalStage, bool srgbWrite) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  CameraRenderQueues& queues = *state.queues;
  const RenderQueueHookMap& hooks = GetCameraRegistry().GetQueueHooks();
  auto hook = hooks.begin();
  const bool scissorWasOn = device->IsScissorEnabled();
  int32_t savedScissor[4] = {};
  device->GetScissorRect(savedScissor);
  const Matrix4x4& worldToCamera = queues.GetWorldToCamera();
  const Matrix4x4 identity = Matrix4x4::Identity();

  // Shadow maps of the main light and of the additional lights, fitted to
  // their receivers, before anything of the list is drawn.
  ResetShadowKeywords();
  LightCullContext& cullContext = queues.GetLightCullContext();
  const bool softAllowed = GetQualityShadowMode() >= 2 && cullContext.shadowDistance > 0.0f;
  const bool anyShadows = state.mainShadowLight != nullptr || !state.activeLights.Empty();
  const bool dualLightmaps = LevelForwardLightmapOptionActive();
  ObjectBase* mainShadowTexture = nullptr;
  Matrix4x4 mainShadowMatrix = Matrix4x4::Identity();
  bool mainShadowCollected = false;
  if (anyShadows) {
    LightCullContext cullCopy = cullContext;
    const Vector3 widen(kShadowReceiverWidening, kShadowReceiverWidening, kShadowReceiverWidening);
    if (state.mainShadowLight != nullptr && state.mainShadowLight == state.gatheredMainShadowLight &&
        state.gatheredMainShadow != nullptr) {
      mainShadowTexture = state.gatheredMainShadow;
      mainShadowCollected = true;
    } else if (state.mainShadowLight != nullptr) {
      MinMaxBox box = state.mainLightReceivers;
      box.min -= widen;
      box.max += widen;
      mainShadowTexture = RenderShadowMap(state, cullCopy, *state.mainShadowLight, mainShadowMatrix, box,
                                          softAllowed, dualLightmaps, mainShadowCollected);
      if (mainShadowTexture == nullptr) state.mainShadowLight = nullptr;
    }
    for (ActiveLight& active : state.activeLights) {
      active.receiverBox.min -= widen;
      active.receiverBox.max += widen;
      bool collected = false;
      active.shadowMap = RenderShadowMap(state, cullCopy, *active.light, active.shadowMatrix, active.receiverBox,
                                         softAllowed, false, collected);
      active.collected = collected ? 1 : 0;
    }
    // Rendering the maps changed the target and the matrices.
    queues.GetCamera().SetupRender(kRenderSetupTarget);
    ResetShadowKeywords();
  } else if (GetShadowServices().setGlobalTexture != nullptr) {
    // Receivers drawn without a shadow read an unshadowed map.
    GetShadowServices().setGlobalTexture(kShadowMapPropertyName, nullptr);
  }

  device->SetViewMatrix(worldToCamera.m);
  // The lightmapped passes blend dual lightmaps by this fade; the shadow
  // receiver set-up writes the same vector, so it is written again after.
  float lightmapFade[4];
  ComputeLightmapFade(queues.GetCamera(), dualLightmaps, lightmapFade);
  SetLightmapFade(lightmapFade);
  ForwardDrawKey previous;
  int32_t batchCount = 0;
  // The pass's channel set, looked up when a batch applies its pass.
  const PassChannelSet* channelSet = nullptr;
  device->SetFramebufferSrgbConversion(srgbWrite);
  int32_t lastQueue = queues.GetQueueRangeStart();
  const bool runHooks = !queues.SkipsQueueHooks();
  const float ambient[4] = {state.ambient.r, state.ambient.g, state.ambient.b, state.ambient.a};
  static const float kZeroSh[kShCoefficientCount] = {};

  // The lists in locals, so that the device and node calls of the loop do
  // not make it read them through the state again for every item; a
  // render-queue hook may draw, so they are read again after hooks ran.
  const RenderQueueSortItem* items = state.sortItems.Data();
  uint32_t itemCount = state.sortItems.Size();
  const RenderQueueEntry* entries = state.entries->Data();
  const ForwardDrawData* drawData = state.drawData.Data();
  const uint64_t* lightSets = state.lightSets.Data();
  DrawBatcher& batcher = state.batcher;
  // Casters of the main light's shadow draw on their own (the shadow maps
  // are rendered before the loop and the light does not change in it).
  bool castersDrawAlone = state.mainShadowLight != nullptr;
  for (uint32_t itemIndex = 0; itemIndex < itemCount; ++itemIndex) {
    const RenderQueueSortItem item = items[itemIndex];
    PrefetchSortedNodes(items, itemCount, entries, itemIndex);
    const RenderQueueEntry& entry = entries[static_cast<uint32_t>(item.entryIndex)];
    const ForwardDrawData& data = drawData[static_cast<uint32_t>(item.entryIndex)];
    const ForwardLightSet& set = *reinterpret_cast<const ForwardLightSet*>(lightSets + data.lightSetOffset);
    const VisibleNodeRecord& record = *entry.node;
    RenderNodeData* node = record.node;
    const int32_t mode = ItemLightMode(item.flags);
    const int32_t pass = ItemPassIndex(item.flags);

    if (entry.queue > lastQueue) {
      batcher.Flush();
      batchCount = 0;
      if (runHooks) {
        RunQueueHooks(hook, hooks, queues.GetQueueRangeStart(), entry.queue, true);
        items = state.sortItems.Data();
        itemCount = state.sortItems.Size();
        entries = state.entries->Data();
        drawData = state.drawData.Data();
        lightSets = state.lightSets.Data();
        castersDrawAlone = state.mainShadowLight != nullptr;
      }
      lastQueue = entry.queue;
    }

    // The key is compared field by field with the batch's and written only
    // when a new batch starts.
    const bool receivesShadowsHere =
        anyShadows && node->receiveShadows != 0 && IsInShadowRange(record.worldBounds, cullContext);
    const uint8_t receivesByte = receivesShadowsHere ? 1 : 0;
    const bool batched = node->GetBatchKey() != 0;
    const float* scaleOffset = batched ? kUnbatchedScaleOffset : node->lightmapScaleOffset;
    const uint64_t smallFields = SmallKeyFields(item.flags, receivesByte, node->kind, entry.lightmapIndex);
    const bool newBatch = (!batched && ((item.flags & kForwardSeveralPassesBit) != 0 || finalStage)) ||
                          mode == kLightModePixelAdditional || (!batched && castersDrawAlone && node->castShadows != 0) ||
                          !SameKey(previous, smallFields, record.transformType, data, entry, &set, scaleOffset);
    if (newBatch) {
      batcher.Flush();
      previous.smallFields = smallFields;
      previous.transformType = record.transformType;
      previous.inverseScale = data.inverseScale;
      previous.lodFade = data.lodFade;
      previous.material = entry.material;
      previous.shader = entry.shader;
      previous.techniqueIndex = data.techniqueIndex;
      previous.lightSet = &set;
      std::memcpy(previous.scaleOffset, scaleOffset, sizeof(previous.scaleOffset));
      batchCount = 0;
    } else {
      ++batchCount;
    }
    device->SetAmbientLight(ambient);
    SetPerObjectShaderFactors(*device, data.lodFade, data.inverseScale);
    if (node->propertyOverrides != nullptr &&
        ApplyRendererPropertyOverrides(*node, entry.material, entry.shader, data.techniqueIndex)) {
      batcher.Flush();
      previous.material = nullptr;
      batchCount = 0;
    }

    if (mode == kLightModePixelAdditional) {
      for (int32_t j = 0; j < set.perPixelLightLimit; ++j) {
        LightComponent* light = set.Lights()[j];
        if (light == nullptr) continue;
        const float fade = j == set.perPixelLightLimit - 1 ? set.firstVertexFade : 1.0f;
        SetupForwardAddLight(*device, *light, fade);
        const bool directional = light->GetType() == kLightDirectional;
        if (!directional) SetScissorForLight(light->GetScreenRect(), queues.GetRenderRect(), false, *device);
        const int32_t shadowType = light->GetShadows().shadowType;
        const bool shadowed = receivesShadowsHere && shadowType != kShadowsNone;
        if (shadowed) {
          for (const ActiveLight& active : state.activeLights) {
            if (active.light != light || active.shadowMap == nullptr) continue;
            SetupShadowReceiver(active.shadowMap, queues.GetCamera(), active.shadowMatrix,
                                light->GetShadows().strength, false);
            SetLightmapFade(lightmapFade);
            SetShadowKeywords(light->GetType(), shadowType, active.collected != 0, softAllowed);
            break;
          }
        }
        if (const PassChannelSet* lightChannels = state.ChannelsFor(ApplyPass(entry, pass, data.techniqueIndex))) {
          device->SetWorldMatrixAndType(record.worldMatrix.m, record.transformType);
          node->Render(entry.subsetIndex, lightChannels);
        }
        if (shadowed) ResetShadowKeywords();
        if (!directional) RestoreScissor(scissorWasOn, savedScissor, *device);
      }
      continue;
    }
    if (batchCount < 1) {
      switch (mode) {
        case kLightModeUnlit:
          device->TurnOffLightsFrom(0);
          SetSHShaderConstants(*device, kZeroSh);
          ApplyLightmapSet(entry.lightmapIndex, scaleOffset, false);
          break;
        case kLightModeVertex:
        case kLightModeVertexLightmap:
        case kLightModeVertexLightmapThreeUnit:
          device->SetWorldMatrix(identity.m);
          // Fixed-function passes read the lightmap through its texture matrix.
          ApplyLightmapSet(entry.lightmapIndex, scaleOffset, true);
          SetFixedFunctionLightList(*device, set.vertexLightCount, set.Lights() + set.perPixelLightLimit);
          break;
        case kLightModePixelBase:
          device->SetWorldMatrix(identity.m);
          SetupForwardBaseLights(*device, set);
          ApplyLightmapSet(entry.lightmapIndex, scaleOffset, false);
          if (receivesShadowsHere && state.mainShadowLight != nullptr && set.mainLight == state.mainShadowLight) {
            const LightComponent& main = *state.mainShadowLight;
            SetupShadowReceiver(mainShadowTexture, queues.GetCamera(), mainShadowMatrix, main.GetShadows().strength,
                                false);
            SetLightmapFade(lightmapFade);
            SetShadowKeywords(main.GetType(), main.GetShadows().shadowType, mainShadowCollected, softAllowed);
          }
          break;
        default: break;
      }
      channelSet = state.ChannelsFor(ApplyPass(entry, pass, data.techniqueIndex));
    }
    if (channelSet != nullptr) {
      batcher.Add(node, entry.subsetIndex, channelSet, &record, record.transformType);
    }
    if (mode == kLightModePixelBase && anyShadows) ResetShadowKeywords();
  }
  state.batcher.Flush();
  ClearLightmapSet();
  if (anyShadows) {
    ResetShadowKeywords();
    const ShadowServices& shadowServices = GetShadowServices();
    // No pooled texture stays bound to the global sheet past the list.
    if (shadowServices.setGlobalTexture != nullptr) shadowServices.setGlobalTexture(kShadowMapPropertyName, nullptr);
    if (shadowServices.releaseTemporaryTarget != nullptr) {
      if (mainShadowTexture != nullptr && mainShadowTexture != state.gatheredMainShadow) {
        shadowServices.releaseTemporaryTarget(mainShadowTexture);
      }
      for (ActiveLight& active : state.activeLights) {
        if (active.shadowMap != nullptr) shadowServices.releaseTemporaryTarget(active.shadowMap);
        active.shadowMap = nullptr;
      }
    }
  }
  RestoreScissor(scissorWasOn, savedScissor, *device);
  if (runHooks) {
    RunQueueHooks(hook, hooks, queues.GetQueueRangeStart(), queues.GetQueueRangeEnd(), false);
  }
  device->SetFramebufferSrgbConversion(false);
  device->SetViewMatrix(worldToCamera.m);
}

}  // namespace orrery
