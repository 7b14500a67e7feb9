// The per-object render data that the render paths hand to the draw batcher,
// and the record of a culled node.
//
// Seam: only the fields the draw batcher reads, and the node's own draw
// routed through a hook; the render-node task replaces this with the full
// records and RenderNodeData::Render.
#pragma once

#include <cstdint>

namespace orrery {

struct PassChannelSet;

// Node kinds the batcher tells apart.
inline constexpr int32_t kRenderNodeMeshRenderer = 1;
inline constexpr int32_t kRenderNodeParticleRenderer = 7;
// The particle render mode that cannot be batched.
inline constexpr int32_t kParticleModeUnbatchable = 4;

struct RenderNodeData {
  int32_t nodeKind;
  int32_t particleRenderMode;
  void* renderer;

  // Draws one subset of the node with a pass's channel set.
  void Render(int32_t subsetIndex, const PassChannelSet* channels);
};

// A culled node: its world matrix, as the batcher reads it.
struct VisibleNodeRecord {
  float worldMatrix[16];
  RenderNodeData* node;
};

using RenderNodeDrawHook = void (*)(RenderNodeData& node, int32_t subsetIndex, const PassChannelSet* channels);
// The routine behind RenderNodeData::Render (null draws nothing).
void SetRenderNodeDrawHook(RenderNodeDrawHook hook);

}  // namespace orrery
