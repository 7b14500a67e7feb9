// The Direct3D 9 device's fixed-function pixel programs: what a pass's
// texture-combiner setup becomes. With pixel shader 1.1 and at most four
// stages, a pixel shader generated from the stages' words
// (D3D9CombinerWords.h), made once per device for each distinct setup;
// otherwise (or when that shader cannot be made) Direct3D's texture-stage
// states decoded from the words. The setup without stages (an untextured
// pass) is one stage selecting the primary colour: the vertex colour, or
// the texture factor when the pass neither lights nor colours its
// vertices. No Win32 header.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9CombinerWords.h"
#include "render/device/RenderDevice.h"

namespace orrery {

struct D3D9FixedFunctionPixelProgram {
  // Per stage: colour operation, colour argument 1, colour argument 2,
  // colour argument 0, alpha operation, alpha argument 1, alpha argument
  // 2, alpha argument 0 (D3DTOP / D3DTA values). The stage after the last
  // used one is disabled when the program is applied (when there is one:
  // eight stages fill the table).
  uint32_t stages[kD3D9CombinerStageLimit][8] = {};
  int32_t stageCount = 0;
  // Direct3D stages the texture-stage path sets (1 for the empty setup).
  int32_t stagesUsed = 0;
  // The generated shader (IDirect3DPixelShader9, owned by the device's
  // cache) or null for the texture-stage path.
  void* pixelShader = nullptr;
  // The pass's stage descriptions (the shader system keeps them while the
  // program lives).
  const TextureCombinerStage* stageDescriptions = nullptr;
  // The stage whose constant colour feeds the texture factor, -1 none.
  int32_t textureFactorStage = -1;
  // Process-wide, one per program made: what the device's current-program
  // check compares.
  uint32_t serial = 0;
};

// The program of the setup without stages.
D3D9FixedFunctionPixelProgram* MakeD3D9EmptyPixelProgram(bool useVertexColour);
// Sets the program's stages on the live device, and disables the stage
// after them.
void ApplyD3D9FixedFunctionPixelProgram(const D3D9FixedFunctionPixelProgram& program);

}  // namespace orrery
