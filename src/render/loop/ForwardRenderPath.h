// The forward path: its per-camera state (which CameraRenderQueues holds)
// and the two steps over one entry list, the light sets and sort items
// (ForwardRenderQueue) and the draw through the batcher (ForwardDrawQueue).
//
// Main thread, while a camera renders.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/memory/GrowableArray.h"
#include "render/RenderNodeData.h"
#include "render/device/DrawBatcher.h"
#include "render/device/PassChannelSet.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/loop/RenderQueueEntry.h"
#include "render/shadows/ForwardShadows.h"

namespace orrery {

class CameraRenderQueues;
class LightComponent;
class ObjectBase;

// The forward path's per-entry data.
struct ForwardDrawData {
  float inverseScale = 1.0f;
  float lodFade = kNoLodFade;
  uint32_t lightSetOffset = 0;  // words into the light-set buffer
  int32_t techniqueIndex = -1;
};

// The forward path's state, one per camera, reset by every list it draws.
struct ForwardPathState {
  CameraRenderQueues* queues = nullptr;
  RenderQueueEntryList* entries = nullptr;
  GrowableArray<ForwardDrawData> drawData;
  LightSetBuffer lightSets;
  GrowableArray<LightCandidate> scratch;
  RenderQueueSortItemList sortItems;
  // The orders of the last opaque and transparent sorts.
  RenderQueueSortMemory opaqueOrder;
  RenderQueueSortMemory transparentOrder;
  // Shadows of the list: the additional lights whose shadow is drawn, the
  // bounds of the main light's receivers, the entries inside the shadow
  // range, and the main light whose shadow the list draws (null: none).
  GrowableArray<ActiveLight> activeLights;
  MinMaxBox mainLightReceivers;
  GrowableArray<int32_t> shadowReceivers;
  LightComponent* mainShadowLight = nullptr;
  // A screen-space shadow of that light already gathered for this camera
  // (by the deferred path, for its leftovers): used instead of rendering
  // the light's map again, and not given back by the list.
  ObjectBase* gatheredMainShadow = nullptr;
  LightComponent* gatheredMainShadowLight = nullptr;
  DrawBatcher batcher;
  // The ambient colour of the list being drawn (in the active colour space).
  ColorRGBA ambient;
  // The channel sets handed to the renderers, one per pass layout (kept
  // at stable addresses so that the batcher can compare them).
  std::unordered_map<const VertexBatchLayout*, PassChannelSet> channelSets;

  ForwardPathState();
  const PassChannelSet* ChannelsFor(const VertexBatchLayout* layout);
};

// The forward path over one list.
void ForwardRenderQueue(ForwardPathState& state, CameraRenderQueues& queues, RenderQueueEntryList& entries,
                        bool opaque, bool finalStage, bool linear);
void ForwardDrawQueue(ForwardPathState& state, bool finalStage, bool srgbWrite);

}  // namespace orrery
