// The Direct3D 11 device's fixed-function emulation on Direct3D: the
// texture-stage program records, the program cache's entries, and the
// generator that compiles the emulation's HLSL texts with the compiler
// library. No Win32 header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11FixedFunctionCode.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery {

// A texture-stage program: its stage descriptions, and whether its being
// cut to the drawn units was reported.
struct D3D11StageProgram {
  std::vector<TextureCombinerStage> stages;
  bool reportedCut = false;
};

// A cache entry: the two shaders (none when generation failed), the
// vertex program's registered input signature, and what fills their
// buffers (the containers are dropped once the shaders exist).
struct D3D11FixedProgram {
  void* vertexShader = nullptr;  // ID3D11VertexShader
  void* pixelShader = nullptr;   // ID3D11PixelShader
  const std::vector<uint8_t>* signature = nullptr;
  d3d11::FixedProgramCode vertex;
  d3d11::FixedProgramCode pixel;
};

// Compiles a text with D3DCompile (the vertex or pixel profile of the
// level), strips it with D3DStripShader (flags 7) when that entry point
// was found. False, with the text and the compiler's messages logged, when
// it does not compile.
bool CompileFixedFunctionHlsl(bool isVertex, bool levelThree, const std::string& text, std::vector<uint8_t>* out);

// The generator of the compiled-text path (levels below 3, and any level
// when the device is told to use it).
std::unique_ptr<d3d11::FixedFunctionGenerator> MakeFixedFunctionHlslGenerator(bool levelThree);

}  // namespace orrery
