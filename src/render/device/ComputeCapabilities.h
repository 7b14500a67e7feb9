// What the graphics device offers compute programs: the one process-wide
// record beside the device's other capabilities, filled by the creator of
// the chosen device (zero for devices without compute) and read by the
// compute program set before every dispatch and by the scripts' query of
// compute support.
#pragma once

#include <cstdint>

namespace orrery {

struct ComputeCapabilities {
  // The compute byte: the device makes compute programs and dispatches them.
  uint8_t hasComputePrograms = 0;
  // The most thread groups one dispatch may ask for along x, y and z.
  int32_t maxGroups[3] = {0, 0, 0};
};

ComputeCapabilities& GetComputeCapabilities();

}  // namespace orrery
