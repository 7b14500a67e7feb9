// The Direct3D 9 device's vertex and pixel programs: shader-assembly texts
// assembled by D3DX, one shader per fog mode (the fog variants of model-3
// programs made on first use). No Win32 header.
#pragma once

#include <cstdint>
#include <string>

#include "core/text/LabeledString.h"
#include "render/device/GpuProgram.h"

namespace orrery {

class D3D9Program final : public GpuProgram {
 public:
  // kind: kGpuProgramVertex or kGpuProgramFragment. A program that cannot
  // be made is marked failed (reported).
  D3D9Program(int32_t kind, const LabeledString& text);
  // Tells the device, which forgets a shader of it that is still set.
  ~D3D9Program() override;

  bool IsVertex() const { return kind == kGpuProgramVertex; }
  // 1 the first model, 2 other pre-model-3 texts, 3 model 3 (vertex
  // programs); pixel programs: 3 for model 3, else 2.
  int32_t ModelKind() const { return modelKind_; }
  // The shader (IDirect3DVertexShader9 or IDirect3DPixelShader9) for the
  // fog mode: its variant for a model-3 program, made on first use. When
  // the variant cannot be made (once; never tried again) the mode-0 shader
  // comes back and fogOff is set.
  void* ShaderForFogMode(int32_t fogMode, bool* fogOff);
  // Whether the shader is one of this program's.
  bool Owns(const void* shader) const;
  // The first constant register of the fog constants of a pixel variant.
  int32_t FogConstantRegister() const { return fogConstant_; }
  bool HasFogVariant(int32_t fogMode) const;
  // The registers of texture matrices 6 and 7 where the program's
  // parameters name them (-1: not named).
  int32_t extraTextureMatrixRegisters[2] = {-1, -1};
  // The program's first line (its version), naming it in reports.
  const std::string& Name() const { return name_; }

 private:
  void* Create(const std::string& text);

  int32_t modelKind_ = 2;
  std::string model3Text_;  // kept only for model-3 programs
  void* shaders_[4] = {};
  uint32_t failedModes_ = 0;
  int32_t fogConstant_ = -1;
  std::string name_;
};

// Assembles a vertex-shader text and creates the shader (an
// IDirect3DVertexShader9); null when it does not assemble (reported) or
// Direct3D refuses it (logged).
void* CreateD3D9VertexShaderFromText(const std::string& text);
// The same for a pixel-shader text (an IDirect3DPixelShader9).
void* CreateD3D9PixelShaderFromText(const std::string& text);

// Makes the device program for a program text of the Direct3D 9 tags (the
// d3d9 slot of the program factories); null when there is no device.
GpuProgram* CreateD3D9Program(int32_t kind, const LabeledString& text);

}  // namespace orrery
