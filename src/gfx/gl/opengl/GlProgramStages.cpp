// Binding programs to the vertex and fragment stages through a binding
// cache, uploading their values, and the per-draw built-in matrices and
// property values.
#include <algorithm>
#include <cstring>

#include "core/math/Matrix4x4.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlPrograms.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// Stage numbers index stages_ as well as the programs and values arrays handed to
// SetResolvedGpuPrograms.
constexpr int32_t kStageVertex = 1;
constexpr int32_t kStageFragment = 2;
// The kParam numbers are slots in the entries array of a BuiltinParamBindingTable. A negative
// registerIndex in a slot means there is nothing to upload for it.
constexpr int32_t kParamMvp = 0;
constexpr int32_t kParamMv = 1;
constexpr int32_t kParamView = 2;
constexpr int32_t kParamProjection = 3;
constexpr int32_t kParamViewProjection = 4;
constexpr int32_t kParamWorld = 7;
constexpr int32_t kParamInverseWorld = 8;

// Callers pass either a stage number or a program kind, so this relies on kGpuProgramVertex having
// the same value as kStageVertex. Any other input yields the fragment target.
GLenum StageTarget(int32_t stage) { return stage == kStageVertex ? GL_VERTEX_PROGRAM_ARB : GL_FRAGMENT_PROGRAM_ARB; }

// The kind tag is checked before the downcast. Null and programs of other kinds both come back as
// null, which callers treat as having no program.
GlDeviceProgram* AsGlProgram(GpuProgram* program) {
  return program != nullptr && (program->kind == kGpuProgramVertex || program->kind == kGpuProgramFragment ||
                                program->kind == kGpuProgramLinked)
             ? static_cast<GlDeviceProgram*>(program)
             : nullptr;
}

void ToMatrix(const float* source, Matrix4x4& out) { std::memcpy(out.m, source, sizeof(out.m)); }

}  // namespace

// A kind of 0 means the stage is off and a negative kind means its GL state is unknown; both
// report false here, as does a stage out of range.
bool OpenGLRenderDevice::IsCapabilityEnabled(int32_t stage) {
  return stage >= 0 && stage < kProgramStageCount && stages_[stage].kind > 0;
}

void OpenGLRenderDevice::GetFogValues(float color[4], float values[4]) const {
  std::memcpy(color, fogColor_, 4 * sizeof(float));
  values[0] = fogDensity_;
  values[1] = fogStart_;
  values[2] = fogEnd_;
  values[3] = 0.0f;
}

// The -1 values mark the GL state as unknown rather than off. The next BindStageProgram then
// matches neither kind nor name and issues its GL calls again instead of trusting the cache.
void OpenGLRenderDevice::ForgetStageBinding(int32_t stage) {
  if (stage < 0 || stage >= kProgramStageCount) return;
  stages_[stage] = {nullptr, -1, -1};
}

// Only the pointer is compared, so the program itself is not read. One program may sit in several
// stages, hence the full pass.
void OpenGLRenderDevice::ForgetProgramBindings(const GpuProgram* program) {
  for (StageBinding& stage : stages_) {
    if (stage.program == program) stage = {nullptr, -1, -1};
  }
}

// Turns off whatever the given kind had enabled; kind 0 needs no call. For an unknown state it
// disables the stage's assembly target, but only where the capability exists. The cached binding
// is left alone, so the caller must update it.
void OpenGLRenderDevice::LeaveStageKind(int32_t stage, int32_t kind) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (kind == kGpuProgramLinked) {
    gl::UseProgram(0);
  } else if (kind == kGpuProgramVertex || kind == kGpuProgramFragment) {
    gl::Disable(StageTarget(kind));
  } else if (kind < 0 && (stage == kStageVertex || stage == kStageFragment)) {
    if ((stage == kStageVertex ? caps.hasVertexPrograms : caps.hasFragmentPrograms) != 0) {
      gl::Disable(StageTarget(stage));
    }
  }
}

// Brings one stage to the wanted program with as few GL calls as the cache allows. A change of
// kind leaves the old kind and enables the new one, a change of name alone only rebinds, and an
// equal kind and name cost nothing. A failed program is handled like null.
void OpenGLRenderDevice::BindStageProgram(int32_t fogMode, int32_t stage, GpuProgram* program) {
  StageBinding& binding = stages_[stage];
  GlDeviceProgram* glProgram = AsGlProgram(program);
  if (glProgram != nullptr && glProgram->failed == 0) {
    const int32_t kind = glProgram->kind;
    // The name depends on the fog mode, so a fog change alone can cause a rebind of the same
    // program.
    const int64_t name = glProgram->GetFogVariant(fogMode);
    if (kind != binding.kind) {
      LeaveStageKind(stage, binding.kind);
      if (kind == kGpuProgramLinked) {
        gl::UseProgram(static_cast<GLuint>(name));
      } else {
        gl::Enable(glProgram->Target());
        gl::BindProgramARB(glProgram->Target(), static_cast<GLuint>(name));
      }
      binding.kind = kind;
      binding.glProgram = name;
    } else if (name != binding.glProgram) {
      if (kind == kGpuProgramLinked) {
        gl::UseProgram(static_cast<GLuint>(name));
      } else {
        gl::BindProgramARB(glProgram->Target(), static_cast<GLuint>(name));
      }
      binding.glProgram = name;
    }
  } else {
    // Kind 0 with name 0 means the stage is already off, so repeated null binds make no GL calls.
    if (binding.glProgram != 0 || binding.kind != 0) {
      // With the state unknown, either a linked or an assembly program could be active, so both
      // are switched off.
      if (binding.kind < 0 && binding.glProgram < 0) {
        if (GetGraphicsCapabilities().hasGlsl != 0) gl::UseProgram(0);
        LeaveStageKind(stage, -1);
      } else {
        LeaveStageKind(stage, binding.kind);
      }
      binding.kind = 0;
    }
    binding.glProgram = 0;
    glProgram = nullptr;
  }
  binding.program = glProgram;
}

// Binding comes before the value upload because GL uniform calls act on the program in use. The
// second loop then applies each stage's values and publishes the table that PrepareDraw reads for
// the built-in parameters.
void OpenGLRenderDevice::SetResolvedGpuPrograms(GpuProgram* const programs[kProgramStageCount],
                                                void* const values[kProgramStageCount]) {
  // A negative fog mode is treated as mode 0, the unpatched program.
  const int32_t fogMode = std::max(GetFogMode(), 0);
  GpuProgram* vertex = programs[kStageVertex];
  if (vertex != nullptr && vertex->kind == kGpuProgramLinked) {
    BindStageProgram(fogMode, kStageVertex, vertex);
    // The linked program serves both stages: a fragment program left bound
    // from an earlier pass stays as it is.
  } else {
    BindStageProgram(fogMode, kStageVertex, vertex);
    BindStageProgram(fogMode, kStageFragment, programs[kStageFragment]);
  }
  for (int32_t stage = 0; stage < kProgramStageCount; ++stage) {
    GlDeviceProgram* program = AsGlProgram(programs[stage]);
    if (program == nullptr || program->failed != 0) {
      SetStageParamTable(stage, nullptr);
      continue;
    }
    GpuProgramParamLayout* layout = program->GetParamLayout(fogMode);
    if (layout == nullptr) continue;
    program->Apply(*layout, static_cast<const uint8_t*>(values[stage]), fogMode);
    SetStageParamTable(stage, &layout->GetBuiltinBindings());
  }
}

void OpenGLRenderDevice::PrepareGpuProgramLayout(GpuProgram* program, int32_t variant) {
  GlDeviceProgram* glProgram = AsGlProgram(program);
  if (glProgram == nullptr || variant < 0 || variant >= kGpuProgramVariantCount) return;
  if (variant > 0) {
    glProgram->GetFogVariant(variant);
    GpuProgramParamLayout* layout = glProgram->GetParamLayout(variant);
    const GpuProgramParamLayout* base = glProgram->GetParamLayout(0);
    // Assembly programs keep their registers in every fog variant, and a
    // variant that could not be made draws with the mode-0 program: both
    // use the mode-0 layout.
    const bool sameProgram = glProgram->GetFogVariant(variant) == glProgram->GetFogVariant(0);
    // Only an empty layout is filled from mode 0, so parameters already gathered for a variant are
    // not overwritten. A linked variant with its own GL program keeps its own layout, since
    // uniform locations belong to one program.
    if ((glProgram->kind != kGpuProgramLinked || sameProgram) && layout->GetValueParams().empty() &&
        layout->GetTextureParams().empty()) {
      *layout = *base;
    }
  }
  // The lookup is built after the possible copy so that it covers the copied parameters.
  glProgram->GetParamLayout(variant)->BuildLookup();
}

// The values are held until the next PrepareDraw, which uploads and then clears them, so they have
// to be set again for each draw.
void OpenGLRenderDevice::SetPropertyOverrides(const PropertyValueBlock* block) {
  if (block == nullptr) {
    perDrawValues_.Clear();
  } else {
    perDrawValues_.CopyFrom(*block);
  }
}

// The matrix is column-major. Assembly programs take it as four row registers: with location 5,
// row 1 goes to register 6 and holds elements 1, 5, 9 and 13. A linked program takes the array
// untransposed. A stage that is off or unknown gets nothing.
void OpenGLRenderDevice::SetStageMatrix(int32_t stage, int32_t location, const float matrix[16]) {
  const int32_t kind = stages_[stage].kind;
  if (kind == kGpuProgramVertex || kind == kGpuProgramFragment) {
    for (int32_t row = 0; row < 4; ++row) {
      gl::ProgramLocalParameter4fARB(StageTarget(kind), static_cast<GLuint>(location + row), matrix[row],
                                     matrix[4 + row], matrix[8 + row], matrix[12 + row]);
    }
  } else if (kind == kGpuProgramLinked) {
    gl::UniformMatrix4fv(location, 1, GL_FALSE, matrix);
  }
}

// The vector must point to four readable floats even when components is smaller, because the
// assembly path uploads a whole register. For linked programs the call has to match the size of
// the declared uniform, or GL rejects it.
void OpenGLRenderDevice::SetStageVector(int32_t stage, int32_t location, const float* vector, int32_t components) {
  const int32_t kind = stages_[stage].kind;
  if (kind == kGpuProgramVertex || kind == kGpuProgramFragment) {
    gl::ProgramLocalParameter4fvARB(StageTarget(kind), static_cast<GLuint>(location), vector);
  } else if (kind == kGpuProgramLinked) {
    switch (components) {
      case 1: gl::Uniform1fv(location, 1, vector); break;
      case 2: gl::Uniform2fv(location, 1, vector); break;
      case 3: gl::Uniform3fv(location, 1, vector); break;
      default: gl::Uniform4fv(location, 1, vector); break;
    }
  }
}

void OpenGLRenderDevice::PrepareDraw(bool) {
  const int32_t drawStages[2] = {kStageVertex, kStageFragment};
  Matrix4x4 world, worldView, product;
  ToMatrix(StoredWorldMatrix(), world);
  // The products are made at most once per draw, when the first stage asks for them, and reused
  // for the second.
  bool haveWorldView = false;
  bool wantInverse = false;
  for (int32_t stage : drawStages) {
    if (stages_[stage].kind <= 0) continue;
    const BuiltinParamBindingTable* table = GetStageParamTable(stage);
    const BuiltinParamBinding* entries = table->entries;
    if (entries[kParamWorld].registerIndex >= 0) SetStageMatrix(stage, entries[kParamWorld].registerIndex, world.m);
    if (entries[kParamInverseWorld].registerIndex >= 0) wantInverse = true;
    if (entries[kParamView].registerIndex >= 0) SetStageMatrix(stage, entries[kParamView].registerIndex, StoredViewMatrix());
    if (entries[kParamProjection].registerIndex >= 0) {
      SetStageMatrix(stage, entries[kParamProjection].registerIndex, StoredProjectionMatrix());
    }
    if (entries[kParamViewProjection].registerIndex >= 0) {
      SetStageMatrix(stage, entries[kParamViewProjection].registerIndex, StoredViewProjectionMatrix());
    }
    if (entries[kParamMv].registerIndex >= 0 || entries[kParamMvp].registerIndex >= 0) {
      if (!haveWorldView) {
        Matrix4x4 view;
        ToMatrix(StoredViewMatrix(), view);
        // View and world are combined first, and projection is applied to that result, so kParamMv
        // receives worldView and kParamMvp receives product.
        MultiplyMatrix4x4(view, world, worldView);
        Matrix4x4 projection;
        ToMatrix(StoredProjectionMatrix(), projection);
        MultiplyMatrix4x4(projection, worldView, product);
        haveWorldView = true;
      }
      if (entries[kParamMv].registerIndex >= 0) SetStageMatrix(stage, entries[kParamMv].registerIndex, worldView.m);
      if (entries[kParamMvp].registerIndex >= 0) SetStageMatrix(stage, entries[kParamMvp].registerIndex, product.m);
    }
  }
  // The inverse waits until both stages have been scanned, so it is computed once, and not at all
  // if neither needs it.
  if (wantInverse) {
    Matrix4x4 scaled = world;
    // Only the upper 3x3 part is scaled, elements 0-2, 4-6 and 8-10; the translation in 12-14
    // stays. With a factor of 0.5, an axis element of 2 becomes 1. The work is done on a copy, so
    // world keeps its values.
    if (normalMode_ == 1) {
      const float scale = GetBuiltinValues().inverseUniformScale[3];
      for (int32_t column = 0; column < 3; ++column) {
        for (int32_t row = 0; row < 3; ++row) scaled.m[column * 4 + row] *= scale;
      }
    }
    Matrix4x4 inverse;
    // When the inversion reports failure, the identity is uploaded in place of an undefined
    // result.
    if (!InvertMatrix4x4Affine(scaled, inverse)) inverse = Matrix4x4::Identity();
    for (int32_t stage : drawStages) {
      if (stages_[stage].kind <= 0) continue;
      const BuiltinParamBinding& entry = GetStageParamTable(stage)->entries[kParamInverseWorld];
      if (entry.registerIndex >= 0) SetStageMatrix(stage, entry.registerIndex, inverse.m);
    }
  }
  for (int32_t stage : drawStages) {
    if (stages_[stage].kind <= 0) continue;
    const BuiltinParamBinding& entry = GetStageParamTable(stage)->entries[kBuiltinVectorParamSlot];
    if (entry.registerIndex >= 0) {
      SetStageVector(stage, entry.registerIndex, GetBuiltinValues().inverseUniformScale, entry.rows);
    }
  }
  // Property values go last, so they replace anything uploaded earlier to the same register.
  const uint32_t entryCount = perDrawValues_.GetEntryCount();
  for (uint32_t i = 0; i < entryCount; ++i) {
    const PropertyValueEntry& entry = perDrawValues_.GetEntry(i);
    const float* values = perDrawValues_.GetValues(entry);
    for (int32_t stage = 1; stage < kProgramStageCount; ++stage) {
      if (stages_[stage].kind <= 0 || stages_[stage].program == nullptr) continue;
      GpuProgramParamLayout* layout = stages_[stage].program->GetParamLayout(0);
      if (layout == nullptr) continue;
      // FindValueParam depends on the lookup, which is built here on first use if
      // PrepareGpuProgramLayout has not done so.
      if (layout->GetLookupState() != kLookupBuilt) layout->BuildLookup();
      const GpuValueParam* param = layout->FindValueParam(entry.id);
      if (param == nullptr) continue;
      // Entries with four rows go up as matrices and those with one row as vectors; other shapes
      // are ignored.
      if (entry.rows == 4) {
        SetStageMatrix(stage, param->registerIndex, values);
      } else if (entry.rows == 1) {
        // The zero padding gives SetStageVector the four floats it may read: a single value of 0.5
        // becomes 0.5, 0, 0, 0.
        float vector[4] = {values[0], 0.0f, 0.0f, 0.0f};
        if (entry.columns == 4) std::memcpy(vector, values, sizeof(vector));
        SetStageVector(stage, param->registerIndex, vector, entry.columns);
      }
    }
  }
  perDrawValues_.Clear();
}

}  // namespace orrery
