// Hands consecutive compatible draws of a render path to the merging code:
// mesh renderers and batchable particle renderers that share a pass channel
// set are collected and drawn together; everything else draws at once.
#pragma once

#include <cstdint>

#include "core/memory/GrowableArray.h"
#include "render/RenderNodeData.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

// One collected draw. Restated for 64-bit: the renderer is a pointer, which
// makes the entry exactly 80 bytes.
struct DrawBatchEntry {
  float worldMatrix[16];
  RenderNodeData* renderer;
  int32_t subsetIndex;
  int32_t transformType;
};
static_assert(sizeof(DrawBatchEntry) == 80);

// The batched draws of the mesh and particle systems.
struct BatchedDrawHooks {
  void (*drawMeshBatch)(const DrawBatchEntry* entries, int32_t count, const PassChannelSet* channels);
  void (*drawParticleBatch)(const DrawBatchEntry* entries, int32_t count, const PassChannelSet* channels);
};
void SetBatchedDrawHooks(const BatchedDrawHooks* hooks);
// The particle system's batched draw, installed on its own so that the mesh
// system's hooks and it do not replace each other (null: none). A particle
// entry of the installed hooks goes first.
using ParticleBatchDrawFunction = void (*)(const DrawBatchEntry* entries, int32_t count,
                                           const PassChannelSet* channels);
void SetParticleBatchDrawHook(ParticleBatchDrawFunction function);

class DrawBatcher {
 public:
  DrawBatcher();
  ~DrawBatcher() = default;
  DrawBatcher(const DrawBatcher&) = delete;
  DrawBatcher& operator=(const DrawBatcher&) = delete;

  // Collects the draw when it can be batched and returns its entry; else
  // draws it at once and returns null. In line: a node of the current kind
  // and channel set that is drawn at once (the usual case of nodes that
  // are never batched) costs no call into the batcher.
  DrawBatchEntry* Add(RenderNodeData* node, int32_t subsetIndex, const PassChannelSet* channels,
                      const VisibleNodeRecord* record, int32_t transformType) {
    if (node != nullptr && record != nullptr && channels == channels_ && node->kind == nodeKind_ &&
        !Collects(*node, channels)) {
      DrawAtOnce(node, subsetIndex, channels, record, transformType);
      return nullptr;
    }
    return AddAfterChecks(node, subsetIndex, channels, record, transformType);
  }
  // Draws what was collected and forgets the channel set and kind.
  void Flush();

  uint32_t GetEntryCount() const { return entries_.Size(); }

 private:
  // Whether the node's draw is collected under the channel set.
  static bool Collects(const RenderNodeData& node, const PassChannelSet* channels) {
    const bool batchable = node.kind == kRenderNodeMeshRenderer ||
                           (node.kind == kRenderNodeParticleRenderer &&
                            node.particleRenderMode != kParticleModeUnbatchable);
    return batchable && channels != nullptr && (channels->flags & kPassAllowsBatching) != 0;
  }
  // The world matrix goes to the global device, as the visibility layer's
  // world-matrix setter does; then the node draws.
  static void DrawAtOnce(RenderNodeData* node, int32_t subsetIndex, const PassChannelSet* channels,
                         const VisibleNodeRecord* record, int32_t transformType) {
    if (RenderDevice* device = GetRenderDevice()) device->SetWorldMatrixAndType(record->worldMatrix.m, transformType);
    node->Render(subsetIndex, channels);
  }
  DrawBatchEntry* AddAfterChecks(RenderNodeData* node, int32_t subsetIndex, const PassChannelSet* channels,
                                 const VisibleNodeRecord* record, int32_t transformType);

  GrowableArray<DrawBatchEntry> entries_;
  const PassChannelSet* channels_ = nullptr;
  int32_t nodeKind_ = 0;
};

}  // namespace orrery
