// What the skinned-mesh renderer offers the skinned cloth bound to it (a
// physics component, above the mesh renderers): after the cloth pass has
// skinned the renderer into memory, the cloth receives the skinned
// vertices (positions, normals and tangents inside one interleaved stream,
// `stride` bytes apart; normals or tangents null when the mesh lacks them);
// and it hears when the renderer becomes hidden or visible.
//
// The stream stays the renderer's: the cloth may write its simulated
// vertices back into it (on the cloth step's job, before the renderer copies
// it to its device buffer).
#pragma once

#include <cstdint>

namespace orrery {

class SkinnedClothSink {
 public:
  virtual void SetSkinnedVertices(uint8_t* positions, uint8_t* normals, uint8_t* tangents, uint32_t stride,
                                  uint32_t vertexCount) = 0;
  virtual void AddPauseReason(bool add) = 0;
  // Reasons the cloth is paused for (hidden renderers and its own switch).
  virtual int32_t GetPauseReasonCount() const = 0;

 protected:
  ~SkinnedClothSink() = default;
};

}  // namespace orrery
