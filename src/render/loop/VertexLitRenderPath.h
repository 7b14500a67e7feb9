// The vertex-lit path: every object gets its most important lights as the
// device's fixed-function lights, lightmapped objects draw their lightmap
// passes; no per-pixel lights, no harmonics, no shadows. It draws both
// lists of a camera whose render path is vertex-lit, and follows the
// forward path's shape: technique per entry, one sort item per drawable
// pass, sort, then item by item through the draw batcher with the
// render-queue hooks as the drawn queue passes them.
//
// Main thread, while a camera renders.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/memory/GrowableArray.h"
#include "render/device/DrawBatcher.h"
#include "render/device/PassChannelSet.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/loop/RenderQueueEntry.h"

namespace orrery {

class CameraRenderQueues;
struct VertexBatchLayout;

// Per entry: the factors of its object, where its light list starts (words
// into lightLists) and its technique (-1: not drawn).
struct VertexLitDrawData {
  float inverseScale = 1.0f;
  float lodFade = kNoLodFade;
  uint32_t lightListOffset = 0;
  int32_t techniqueIndex = -1;
};

struct VertexLitPathState {
  CameraRenderQueues* queues = nullptr;
  RenderQueueEntryList* entries = nullptr;
  GrowableArray<VertexLitDrawData> drawData;
  LightSetBuffer lightLists;
  GrowableArray<LightCandidate> scratch;
  RenderQueueSortItemList sortItems;
  // The orders of the last opaque and transparent sorts.
  RenderQueueSortMemory opaqueOrder;
  RenderQueueSortMemory transparentOrder;
  // The drawn passes of the shaders of one list, a run per shader.
  GrowableArray<int32_t> planPasses;
  DrawBatcher batcher;
  std::unordered_map<const VertexBatchLayout*, PassChannelSet> channelSets;

  VertexLitPathState();
  const PassChannelSet* ChannelsFor(const VertexBatchLayout* layout);
};

// Entries reserved up front for the per-entry data.
inline constexpr uint32_t kVertexLitDrawDataReserve = 256;

// Prepares and draws one list (opaque or transparent).
void VertexLitRenderQueue(VertexLitPathState& state, CameraRenderQueues& queues, RenderQueueEntryList& entries,
                          bool opaque, bool linear);
void VertexLitDrawQueue(VertexLitPathState& state, bool srgbWrite);

// On while the vertex-lit path draws its items (never while a render-queue
// hook runs): the fixed-function OpenGL ES device reads it.
void SetVertexLitDrawActive();
void ClearVertexLitDrawActive();
bool IsVertexLitDrawActive();

}  // namespace orrery
