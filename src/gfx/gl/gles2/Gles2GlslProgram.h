// GLSL ES programs that shader definitions write for the OpenGL ES 2 device
// (profile tag "!!GLES"): one text holds both stages, the text outside the
// vertex and fragment sections serving both. The program binds its vertex
// inputs by name (Gles2Names.h), gives its samplers texture units 0, 1, ...
// in the order GL reports them, records every uniform as a parameter of the
// layout of its fog mode and makes the fog variant of a mode the first
// time a draw needs it. A variant that cannot be made draws with the base
// program from then on.
#pragma once

#include <cstdint>
#include <string>

#include "render/device/GpuProgram.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

class Gles2RenderDevice;
class GpuProgramParamLayout;
class ProgramVariant;
class ShaderCompileErrorList;

// The program type of these programs (a linked program of both stages).
inline constexpr int32_t kGles2GlslProgramKind = kGpuProgramLinked;

class Gles2GlslProgram final : public GpuProgramWithText {
 public:
  // Builds the base program from the text after the tag; an empty text
  // makes an object without program. The owner (may be null) gets the
  // channel bindings of the program's inputs and one layout per fog mode.
  Gles2GlslProgram(ProgramVariant* owner, const LabeledString& text, ShaderCompileErrorList* errors);
  ~Gles2GlslProgram() override;

  // The mode whose program draws for the fog mode: the mode when its
  // variant exists or could be made now, else 0 (the base program).
  int32_t EnsureFogVariant(int32_t fogMode);
  // Makes the program of the fog mode current and uploads the values of a
  // resolved block of that mode's layout; returns the mode drawn (0 when the
  // fog variant could not be made, or there is no base program).
  int32_t Apply(Gles2RenderDevice& device, GpuProgramParamLayout& layout, const uint8_t* values, int32_t fogMode);

  uint32_t GetGlProgram(int32_t mode) const;
  // Whether the base program linked.
  bool HasBaseProgram() const { return baseLinked_; }
  bool IsFogVariantFailed(int32_t mode) const { return mode > 0 && mode < 4 && modes_[mode].failed != 0; }
  // Which channel feeds which input, found from the text at build time.
  const VertexBatchLayout& GetChannelBindings() const { return bindings_; }
  const std::string& GetVertexText() const { return vertexText_; }
  const std::string& GetFragmentText() const { return fragmentText_; }

 private:
  struct Mode {
    uint32_t program = 0;
    uint32_t vertexShader = 0;
    uint32_t fragmentShader = 0;
    int32_t fogColorLocation = -1;
    int32_t fogParamsLocation = -1;
    uint8_t failed = 0;
  };

  bool BuildBase(const LabeledString& text);
  // Binds the inputs the text names and compiles; false (reported) when an
  // input needs an attribute the device does not have.
  bool CompileVertexShader(const std::string& text, uint32_t program, uint32_t& shader);
  bool CompileFragmentShader(const std::string& text, uint32_t& shader);
  // Records the program's active uniforms in the layout.
  void BindParams(uint32_t program, GpuProgramParamLayout& layout);
  void DeleteMode(Mode& mode);
  void LogLinkFailure(uint32_t program, const Mode& mode);

  Mode modes_[kGpuProgramVariantCount];
  std::string vertexText_;
  std::string fragmentText_;
  VertexBatchLayout bindings_;
  ProgramVariant* owner_ = nullptr;
  bool baseLinked_ = false;
};

// The property a built-in GLSL ES uniform name stands for, or null.
const char* MapBuiltinUniformName(const char* name);

// The number of GLSL ES programs and fog variants linked in this process,
// so that a test sees when a variant is made.
int64_t GetGles2GlslProgramsLinked();

}  // namespace orrery
