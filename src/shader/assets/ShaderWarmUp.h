// Making every program of every loaded shader ahead of its first draw: the
// device compiles a pass's keyword variants when the shader loads, but the
// forms a variant takes under each fog mode (and their parameter tables)
// only when a draw first needs them, which stalls that frame. A warm-up
// makes them all at once, at a moment the player chooses.
#pragma once

#include <cstdint>

namespace orrery {

struct ShaderWarmUpCounts {
  int32_t shaders = 0;
  // Program variants prepared (each under every fog mode).
  int32_t variants = 0;
};

// Prepares every program variant of every pass of every sub-shader of every
// loaded shader on the current device under every fog mode, with a unit
// orthographic projection set meanwhile; the device's matrices are put back
// and the counts and time taken are logged. Nothing without a device.
ShaderWarmUpCounts PrecompileAllShaderVariants();

}  // namespace orrery
