// The client-side records the queued device hands out for device objects
// whose real counterparts the render thread makes later. A caller holds the
// record's address as the handle; the real handle inside is filled by the
// render thread when it executes the creating command, before any later
// command of the same stream reads it.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>

#include "render/device/RenderDeviceTypes.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery {

class GpuVertexBuffer;

// A state description and the real state object made for it.
template <typename Desc>
struct StateObjectRecord {
  Desc desc;
  const void* realHandle = nullptr;
};

// Orders descriptions by their bytes: equal descriptions share one record.
template <typename Desc>
struct DescriptionBytesLess {
  bool operator()(const Desc& a, const Desc& b) const { return std::memcmp(&a, &b, sizeof(Desc)) < 0; }
};

template <typename Desc>
using StateObjectMap = std::map<Desc, StateObjectRecord<Desc>*, DescriptionBytesLess<Desc>>;

// A render-target surface.
struct SurfaceProxy {
  TargetSurfaceHandle realHandle = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

// A fixed-function texture-stage set-up, with its own copy of the stages
// (the real device keeps a pointer to the stages it was made with).
struct ProgramProxy {
  TextureCombinerHandle realHandle = nullptr;
  TextureCombinerStage* stages = nullptr;
  int32_t stageCount = 0;
};

// A cell holding the real vertex buffer.
struct BufferProxy {
  GpuVertexBuffer* realBuffer = nullptr;
};

// A compute program or a compute constant buffer: the real handle, and for
// a constant buffer the size it was asked for.
struct ComputeProxy {
  void* realHandle = nullptr;
  int32_t size = 0;
};

inline SurfaceProxy* AsSurfaceProxy(TargetSurfaceHandle handle) { return reinterpret_cast<SurfaceProxy*>(handle); }
inline TargetSurfaceHandle RealSurface(TargetSurfaceHandle handle) {
  return handle != nullptr ? AsSurfaceProxy(handle)->realHandle : nullptr;
}
inline ProgramProxy* AsProgramProxy(TextureCombinerHandle handle) { return reinterpret_cast<ProgramProxy*>(handle); }
inline ComputeProxy* AsComputeProxy(const void* handle) {
  return const_cast<ComputeProxy*>(static_cast<const ComputeProxy*>(handle));
}
inline ComputeProgramHandle RealComputeProgram(ComputeProgramHandle handle) {
  return handle != nullptr ? static_cast<ComputeProgramHandle>(AsComputeProxy(handle)->realHandle) : nullptr;
}
inline ComputeConstantBufferHandle RealConstantBuffer(ComputeConstantBufferHandle handle) {
  return handle != nullptr ? static_cast<ComputeConstantBufferHandle>(AsComputeProxy(handle)->realHandle) : nullptr;
}
// At most the 16 entries every compute array holds.
inline int32_t ComputeSlots(int32_t count) { return count < 0 ? 0 : (count > 16 ? 16 : count); }

}  // namespace orrery
