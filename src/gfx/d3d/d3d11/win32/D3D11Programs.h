// The Direct3D 11 device's programs: program text decoded and checked
// (D3D11ProgramText), the stage's shader created from it, the input
// signature of vertex programs registered, and fog variants made by
// patching the bytecode on first use per fog mode. No Win32 header.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/LabeledString.h"
#include "render/device/GpuProgram.h"

namespace orrery {

class D3D11Program final : public GpuProgram {
 public:
  // stage: kGpuProgramVertex ... kGpuProgramDomain. A text that cannot be
  // made into a shader logs one line with the text and leaves the object
  // with its failed flag set; draws then bind nothing for the stage.
  D3D11Program(int32_t stage, const LabeledString& text);
  ~D3D11Program() override;

  int32_t Stage() const { return kind; }
  // 0 none, 3 level-9, 4 shader model 4, 5 shader model 5.
  int32_t BytecodeKind() const { return bytecodeKind_; }
  const std::vector<uint8_t>& Bytecode() const { return bytecode_; }
  // The registered input signature of a vertex program (a one-chunk
  // container, shared by every program with an equal one), or null.
  const std::vector<uint8_t>* InputSignature() const { return inputSignature_; }

  // The shader (ID3D11VertexShader ...) for the fog mode: mode 0 and
  // geometry and hull programs give variant 0; a vertex program with a
  // domain program present is never patched (the domain stage carries the
  // fog); otherwise the variant is made on first use. A variant that could
  // not be made before sets *fogOff and gives variant 0; one that fails
  // now gives variant 0 without *fogOff and is never tried again.
  void* ShaderForFogMode(int32_t fogMode, bool domainPresent, bool* fogOff);
  void* Shader(int32_t fogMode) const { return fogMode >= 0 && fogMode < 4 ? shaders_[fogMode] : nullptr; }
  bool VariantFailed(int32_t fogMode) const { return (failedVariants_ >> fogMode & 1u) != 0; }
  // Patch attempts made (what the tests read to see a patch is not
  // retried).
  int32_t PatchAttempts() const { return patchAttempts_; }
  // True the first time only: a program whose layout writes outside its
  // buffers (or names a buffer never made) is reported once.
  bool TakeLayoutReport() {
    const bool first = !layoutReported_;
    layoutReported_ = true;
    return first;
  }

 private:
  bool MakeVariant(int32_t fogMode);

  int32_t bytecodeKind_ = 0;
  std::vector<uint8_t> bytecode_;
  const std::vector<uint8_t>* inputSignature_ = nullptr;
  void* shaders_[4] = {};
  uint32_t failedVariants_ = 0;
  int32_t patchAttempts_ = 0;
  bool layoutReported_ = false;
};

// The signature registry: equal signatures are stored once; the stored
// container's address identifies the signature for the input-layout
// cache. Null when the bytecode has no readable input signature.
const std::vector<uint8_t>* RegisterD3D11InputSignature(const uint8_t* bytecode, size_t size);
size_t D3D11InputSignatureCount();

// The d3d11 slot of the program factories: one program object per stage
// (null for a kind that is not a stage).
GpuProgram* CreateD3D11Program(int32_t kind, const LabeledString& text);
// Installs it (keeping the other slots).
void RegisterD3D11ProgramFactory();

}  // namespace orrery
