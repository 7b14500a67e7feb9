// The feature-level number of the Direct3D 11 device: 0 until that device
// is created, then set by it once. The shader-definition parser compares it
// with the full level when it chooses which Direct3D 11 program variants to
// keep. Read and written from any thread.
//
// Seam: no Direct3D 11 device exists on this platform yet, so nothing sets
// it and it stays 0.
#pragma once

#include <cstdint>

namespace orrery {

int32_t GetDirect3D11FeatureLevel();
void SetDirect3D11FeatureLevel(int32_t level);

}  // namespace orrery
