// What a device without compute support answers for compute handles: every
// handle it is asked to make or destroy comes back null. Shared by the null
// and the OpenGL device.
#pragma once

#include <cstdint>

#include "render/device/RenderDevice.h"

namespace orrery {

inline void ClearComputeProgramHandle(ComputeProgramHandle* program) {
  if (program != nullptr) *program = nullptr;
}

// At most the 16 slots a caller's array holds.
inline void ClearComputeConstantBufferHandles(int32_t count, ComputeConstantBufferHandle out[]) {
  if (out == nullptr) return;
  for (int32_t i = 0; i < count && i < 16; ++i) out[i] = nullptr;
}

}  // namespace orrery
