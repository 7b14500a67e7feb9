// The OpenGL device's programs: ARB assembly vertex and fragment programs
// and GLSL programs (both stages in one text), each with a variant per
// fixed-function fog mode made on first use.
#pragma once

#include <cstdint>
#include <vector>

#include "render/device/GpuProgram.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

class ShaderCompileErrorList;

class GlDeviceProgram : public GpuProgramWithText {
 public:
  using GpuProgramWithText::GpuProgramWithText;
  // The OpenGL program of a fog mode (made on first use); the mode-0
  // program when that variant cannot be made.
  virtual int64_t GetFogVariant(int32_t fogMode) = 0;
  // Uploads the values of a resolved block in the layout's order.
  virtual void Apply(GpuProgramParamLayout& layout, const uint8_t* values, int32_t fogMode) = 0;
  // Whether the OpenGL program belongs to this program.
  virtual bool Owns(int64_t glProgram) const = 0;
  uint32_t Target() const;
};

class ArbGpuProgram final : public GlDeviceProgram {
 public:
  ArbGpuProgram(int32_t programKind, const LabeledString& text);
  ~ArbGpuProgram() override;
  int64_t GetFogVariant(int32_t fogMode) override;
  void Apply(GpuProgramParamLayout& layout, const uint8_t* values, int32_t fogMode) override;
  bool Owns(int64_t glProgram) const override;
  int32_t GetLevel() const { return level_; }
  const LabeledString& GetAcceptedText() const { return accepted_; }

 private:
  // Loads text into a new program name; 0 on a load error (logged).
  uint32_t Load(const LabeledString& text);
  int32_t level_ = 2;
  LabeledString accepted_;
  uint32_t names_[kGpuProgramVariantCount] = {0, 0, 0, 0};
  uint8_t variantFailed_[kGpuProgramVariantCount] = {0, 0, 0, 0};
};

class GlslGpuProgram final : public GlDeviceProgram {
 public:
  GlslGpuProgram(const LabeledString& body, ShaderCompileErrorList* errors);
  ~GlslGpuProgram() override;
  int64_t GetFogVariant(int32_t fogMode) override;
  void Apply(GpuProgramParamLayout& layout, const uint8_t* values, int32_t fogMode) override;
  bool Owns(int64_t glProgram) const override;
  // Which source channel feeds which vertex input, filled from the active
  // attributes at link time.
  const VertexBatchLayout& GetChannelBindings() const { return bindings_; }

 private:
  // A storage block of the program: the material's (or the global) buffer
  // of the block's name is bound to a binding point of its own; without
  // one the block keeps the binding its text declared, where a
  // random-write buffer of that index is seen.
  struct StorageBlock {
    uint32_t index;
    int32_t declaredBinding;
    int32_t currentBinding;
  };
  struct Variant {
    uint32_t program = 0;
    uint32_t vertexShader = 0;
    uint32_t fragmentShader = 0;
    int32_t fogColorLocation = -1;
    int32_t fogParamsLocation = -1;
    // The layout's integer parameters from firstBlockParam on are these
    // blocks' buffer handles, in order.
    int32_t firstBlockParam = 0;
    std::vector<StorageBlock> blocks;
  };
  bool Link(const LabeledString& text, Variant& variant, ShaderCompileErrorList* errors);
  void RegisterUniforms(uint32_t program, GpuProgramParamLayout& layout);
  void RegisterStorageBlocks(Variant& variant, GpuProgramParamLayout& layout);
  void BindStorageBlocks(Variant& variant, const GpuProgramParamLayout& layout, const uint8_t* values);
  void BindAttributes(uint32_t program);
  void DeleteVariant(Variant& variant);
  Variant variants_[kGpuProgramVariantCount];
  uint8_t variantFailed_[kGpuProgramVariantCount] = {0, 0, 0, 0};
  VertexBatchLayout bindings_;
};

// Installs the OpenGL program makers into the program factories.
void InstallOpenGLProgramFactories();

// The fog variants' text changes (exposed for tests).
bool PatchArbFragmentProgramForFog(const LabeledString& text, int32_t fogMode, LabeledString& out);
bool PatchArbVertexProgramForFog(const LabeledString& text, LabeledString& out);

// The first storage-buffer binding point of the blocks that materials and
// the global values fill; the ones below belong to the random-write
// buffers.
inline constexpr int32_t kFirstMaterialStorageBinding = 8;

// How many device programs (linked high-level programs and assembly program
// names, fog forms included) the OpenGL device has made in this process, so
// that a draw which had to compile shows.
int64_t GetGlProgramsMadeCount();

}  // namespace orrery
