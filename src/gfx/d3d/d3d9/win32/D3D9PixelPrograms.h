// The Direct3D 9 device's fixed-function pixel programs: what a pass's
// texture-combiner setup becomes, applied as texture-stage states while no
// pixel program is bound. The setup without stages (an untextured pass)
// is made here: one stage selecting the primary colour (the vertex colour,
// or the texture factor when the pass neither lights nor colours its
// vertices). Setups with stages need the device's textures and come with
// them (the maker answers null for them). No Win32 header.
#pragma once

#include <cstdint>

#include "render/device/RenderDevice.h"

namespace orrery {

struct D3D9FixedFunctionPixelProgram {
  // Per stage: colour operation, colour argument 1, colour argument 2,
  // colour argument 0, alpha operation, alpha argument 1, alpha argument
  // 2, alpha argument 0 (D3DTOP / D3DTA values). The entry after the last
  // used stage disables the stages after it.
  uint32_t stages[8][8] = {};
  int32_t stageCount = 0;
  int32_t stagesUsed = 0;
  int32_t textureFactorStage = -1;
};

// The program of the setup, or null when this device cannot make it yet
// (*needsTextures is then set: a setup with stages).
D3D9FixedFunctionPixelProgram* MakeD3D9FixedFunctionPixelProgram(int32_t stageCount, bool useVertexColour,
                                                                 bool* needsTextures);
// Sets the program's stages on the live device, and disables the stage
// after them.
void ApplyD3D9FixedFunctionPixelProgram(const D3D9FixedFunctionPixelProgram& program);

}  // namespace orrery
