/*
 * Builds ARB assembly and GLSL programs for the OpenGL device, keeps one variant per fog mode and
 * uploads their parameter values. The constructors build the mode-0 program at once and report
 * trouble through the failed field. GetFogVariant builds the other modes on first request and
 * remembers a failure, so that the mode-0 program stands in from then on. Apply walks a layout
 * together with its resolved value block and binds no program itself, so the program that
 * GetFogVariant returned must be current before Apply runs.
 */
#include "gfx/gl/opengl/GlPrograms.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/gl/GlslTextNames.h"
#include "gfx/gl/GlslTextPatches.h"
#include "gfx/gl/ProgramFogText.h"
#include "render/device/ResolvedValueWalk.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "shader/vertex/VertexChannelNames.h"

namespace orrery {

namespace {

// Raised as soon as a program name is generated, before the load or link result is known, so
// failed attempts count too. Relaxed ordering is enough because the number guards no other data.
std::atomic<int64_t> gProgramsMade{0};

// RegisterUniforms makes one parameter per array element. A longer array is reported and only its
// elements 0 to 98 are registered.
constexpr int32_t kMaxArrayElements = 99;
constexpr int32_t kInfoLogBytes = 4096;
// Fog parameters of the GLSL fog variants: (density / ln 2, density /
// sqrt(ln 2), -1 / (end - start), end / (end - start)).
constexpr float kFogDensityFactor1 = 1.4426950f;
// Both factors turn a natural exponential into a power of two: 2^(-z * density / ln 2) equals
// e^(-z * density), and 2^(-(z * density / sqrt(ln 2))^2) equals e^(-(z * density)^2).
constexpr float kFogDensityFactor2 = 1.2011224f;
constexpr float kLinearFogEpsilon = 1.0e-4f;

// Built-in vertex inputs and the source channel names they read; the
// target of the i-th is i + 1.
constexpr const char* kBuiltinAttributes[12] = {
    "gl_Vertex",         "gl_Color",          "gl_Normal",         "gl_SecondaryColor",
    "gl_MultiTexCoord0", "gl_MultiTexCoord1", "gl_MultiTexCoord2", "gl_MultiTexCoord3",
    "gl_MultiTexCoord4", "gl_MultiTexCoord5", "gl_MultiTexCoord6", "gl_MultiTexCoord7"};
// Runs parallel to kBuiltinAttributes, so the order of both tables must change together. An empty
// name means that no channel feeds the input. For example gl_MultiTexCoord2 has index 6, reads
// "TANGENT" and gets target 7.
constexpr const char* kBuiltinAttributeChannels[12] = {"VERTEX",    "COLOR",   "NORMAL", "", "TEXCOORD", "TEXCOORD1",
                                                       "TANGENT", "",        "",       "", "",         ""};

// Every kind other than the vertex kind maps to the fragment target, so the result has a meaning
// only for assembly programs.
GLenum TargetOfKind(int32_t kind) { return kind == kGpuProgramVertex ? GL_VERTEX_PROGRAM_ARB : GL_FRAGMENT_PROGRAM_ARB; }

void AddCompileError(ShaderCompileErrorList* errors, const char* prefix, const char* log) {
  const LabeledString message = FormatString("%s%s", prefix, log);
  GetDeviceShaderServices().addCompileError(errors, message.CStr());
}

void ApplyRecordOnUnit(int32_t unit, const DeviceTextureRecord& record) {
  OpenGLRenderDevice* device = GetOpenGLDevice();
  // A unit outside 0 to kGlTextureUnitCount - 1 is skipped without a report, as is a call while no
  // device exists.
  if (device == nullptr || unit < 0 || unit >= kGlTextureUnitCount) return;
  device->SetTexture(2, unit, -1, record.textureId, record.Dimension(), record.mipBias);
  // Units 0 to 7 also get a texture-coordinate transform; higher units get the texture alone.
  if (unit < 8) device->SetTexCoordTransform(unit, record.Dimension(), record.TexGenMode(), record.IsIdentity(),
                                             record.matrix);
}


// The name, size and type of an active uniform or attribute.
struct ActiveVariable {
  char name[1024];
  GLsizei length;
  GLint size;
  GLenum type;
};

// The uniform and attribute queries of OpenGL take the same arguments, so one template serves
// both. The program must already be linked.
template <typename Query>
ActiveVariable ReadActiveVariable(Query query, uint32_t program, GLint index) {
  ActiveVariable variable = {};
  query(program, static_cast<GLuint>(index), static_cast<GLsizei>(sizeof(variable.name)), &variable.length,
        &variable.size, &variable.type, variable.name);
  // The struct starts zeroed and the length is forced into 0 to 1023, so a query that writes
  // nothing yields an empty name and the terminator stays inside the buffer.
  variable.length = std::clamp<GLsizei>(variable.length, 0, sizeof(variable.name) - 1);
  variable.name[variable.length] = '\0';
  return variable;
}

// Both makers return a new object that the caller owns, even when building it went wrong; the
// object's failed field tells the difference.
GpuProgram* MakeLowLevel(int32_t kind, const LabeledString& text) { return new ArbGpuProgram(kind, text); }
GpuProgram* MakeLinked(const LabeledString& body, ShaderCompileErrorList* errors) {
  return new GlslGpuProgram(body, errors);
}

}  // namespace

uint32_t GlDeviceProgram::Target() const { return TargetOfKind(kind); }

// --- Assembly programs ---

ArbGpuProgram::ArbGpuProgram(int32_t programKind, const LabeledString& text) : GlDeviceProgram(text) {
  // Set before anything else, because the capability check below and Target() inside Load both
  // read it.
  kind = programKind;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  LabeledString driverText = text;
  if (text.View().substr(0, std::strlen(gltext::kShaderModel3Marker)) == gltext::kShaderModel3Marker) {
    // A text with the marker needs shader level 30 or more. Below that the program fails before
    // any OpenGL object is made.
    if (caps.shaderLevel < 30) {
      failed = 1;
      return;
    }
    driverText = LabeledString(text.View().substr(4));
    level_ = 3;
  }
  // Each stage depends on its own capability. A kind that is neither vertex nor fragment matches
  // neither half and fails here.
  const bool supported = (kind == kGpuProgramVertex && caps.hasVertexPrograms != 0) ||
                         (kind == kGpuProgramFragment && caps.hasFragmentPrograms != 0);
  if (!supported) {
    failed = 1;
    return;
  }
  names_[0] = Load(driverText);
  if (names_[0] == 0) {
    failed = 1;
    return;
  }
  // Stored only after a successful load. While it is empty, GetFogVariant makes no variants and
  // returns names_[0], which is then 0.
  accepted_ = driverText;
}

ArbGpuProgram::~ArbGpuProgram() {
  // OpenGL may hand out a deleted name again, so the device has to drop its record of this program
  // first; otherwise a new program with the same number could look already bound. The device may
  // be gone by now, hence the check.
  if (OpenGLRenderDevice* device = GetOpenGLDevice()) device->ForgetProgramBindings(this);
  for (uint32_t& name : names_) {
    if (name != 0) gl::DeleteProgramsARB(1, &name);
    name = 0;
  }
}

uint32_t ArbGpuProgram::Load(const LabeledString& text) {
  const GLenum target = Target();
  GLuint name = 0;
  gl::GenProgramsARB(1, &name);
  gProgramsMade.fetch_add(1, std::memory_order_relaxed);
  gl::BindProgramARB(target, name);
  // The bind above displaced whatever program the device had on this target. Forgetting the stage
  // binding makes the device bind again instead of relying on an outdated record.
  if (OpenGLRenderDevice* device = GetOpenGLDevice()) device->ForgetStageBinding(kind);
  gl::ProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(text.Size()), text.CStr());
  // OpenGL reports -1 for an accepted text and otherwise the position of the error within it.
  GLint errorPosition = -1;
  gl::GetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorPosition);
  if (errorPosition == -1) return name;
  const GLubyte* message = gl::GetString(GL_PROGRAM_ERROR_STRING_ARB);
  LogPrintf(gltext::kArbProgramError, errorPosition, message != nullptr ? reinterpret_cast<const char*>(message) : "",
            text.CStr());
  LogPrintf("\n");
  // A rejected text also raises an OpenGL error flag. It is drained here so that a later check
  // does not blame another call, with at most ten reads so that a context which keeps reporting
  // errors cannot hang the loop.
  for (int32_t i = 0; i < 10 && gl::GetError() != GL_NO_ERROR; ++i) {
  }
  gl::DeleteProgramsARB(1, &name);
  return 0;
}

int64_t ArbGpuProgram::GetFogVariant(int32_t fogMode) {
  // Mode 0, a mode out of range and a program that never loaded all end here, so the arrays below
  // are indexed only with 1 to kGpuProgramVariantCount - 1.
  if (fogMode <= 0 || fogMode >= kGpuProgramVariantCount || accepted_.Empty()) return names_[0];
  if (variantFailed_[fogMode] != 0) return names_[0];
  if (names_[fogMode] != 0) return names_[fogMode];
  // The patch function takes a vertex and a fragment text. Only the one of this program's kind is
  // filled, the other stays empty, and the same one is loaded afterwards.
  LabeledString vertexText = kind == kGpuProgramFragment ? LabeledString() : accepted_;
  LabeledString fragmentText = kind == kGpuProgramFragment ? accepted_ : LabeledString();
  const bool made = AddFogToProgramText(vertexText, fragmentText, fogMode, ProgramTextFlavour::kAssembly);
  if (made) names_[fogMode] = Load(kind == kGpuProgramFragment ? fragmentText : vertexText);
  // Reached with 0 both when the patch was refused and when the driver rejected the patched text.
  // The mark keeps later draws from compiling, and logging, the same failure again.
  if (names_[fogMode] == 0) {
    variantFailed_[fogMode] = 1;
    return names_[0];
  }
  return names_[fogMode];
}

bool ArbGpuProgram::Owns(int64_t glProgram) const {
  for (uint32_t name : names_) {
    // Zero marks a variant that was not made, so it must not match a query for program 0.
    if (name != 0 && name == glProgram) return true;
  }
  return false;
}

void ArbGpuProgram::Apply(GpuProgramParamLayout& layout, const uint8_t* values, int32_t) {
  // Local parameters belong to the program bound to the target at the time of the call, so each
  // variant needs its own upload after it is bound.
  const GLenum target = Target();
  const bool fragment = kind == kGpuProgramFragment;
  WalkValueBlock(
      layout, values,
      [&](const GpuValueParam& param, const float* vector) {
        gl::ProgramLocalParameter4fvARB(target, static_cast<GLuint>(param.registerIndex), vector);
      },
      [&](const GpuValueParam& param, const float* m) {
        // The matrix is stored by columns while each register takes a row. With registerIndex 4,
        // register 4 gets m[0], m[4], m[8], m[12] and register 7 gets m[3], m[7], m[11], m[15].
        for (int32_t row = 0; row < 4; ++row) {
          gl::ProgramLocalParameter4fARB(target, static_cast<GLuint>(param.registerIndex + row), m[row], m[4 + row],
                                         m[8 + row], m[12 + row]);
        }
      },
      [&](const GpuTextureParam& param, const DeviceTextureRecord& record, int32_t) {
        // Texture parameters of a vertex program are passed over; only the fragment stage sets up
        // units.
        if (fragment) ApplyRecordOnUnit(param.textureUnit, record);
      });
}

// --- High-level programs ---

GlslGpuProgram::GlslGpuProgram(const LabeledString& body, ShaderCompileErrorList* errors) : GlDeviceProgram(body) {
  kind = kGpuProgramLinked;
  for (int32_t mode = 0; mode < kGpuProgramVariantCount; ++mode) GetParamLayout(mode);
  // An empty text leaves an object without an OpenGL program but does not count as failed.
  if (body.Empty()) return;
  if (GetGraphicsCapabilities().hasGlsl == 0) {
    AddCompileError(errors, "", gltext::kGlslNoSupport);
    failed = 1;
    return;
  }
  if (!Link(body, variants_[0], errors)) {
    failed = 1;
    return;
  }
  GpuProgramParamLayout* layout = GetParamLayout(0);
  // These steps query the linked program, so they must follow Link. The storage blocks come after
  // the uniforms and note where their integer parameters begin in the same layout.
  RegisterUniforms(variants_[0].program, *layout);
  RegisterStorageBlocks(variants_[0], *layout);
  BindAttributes(variants_[0].program);
  // Each sampler, and each element of a sampler array, takes one image unit. Beyond the limit the
  // object is marked failed, though its linked program stays alive until the destructor.
  if (static_cast<int32_t>(layout->GetTextureParams().size()) > GetGraphicsCapabilities().maxTextureImageUnits) {
    failed = 1;
  }
}

GlslGpuProgram::~GlslGpuProgram() {
  if (OpenGLRenderDevice* device = GetOpenGLDevice()) device->ForgetProgramBindings(this);
  for (Variant& variant : variants_) DeleteVariant(variant);
}

void GlslGpuProgram::DeleteVariant(Variant& variant) {
  if (variant.program != 0) gl::DeleteProgram(variant.program);
  if (variant.vertexShader != 0) gl::DeleteShader(variant.vertexShader);
  if (variant.fragmentShader != 0) gl::DeleteShader(variant.fragmentShader);
  // Resetting the struct returns the names to 0 and the fog locations to -1, so a second call
  // finds nothing to delete and a later Link can start afresh.
  variant = Variant();
}

bool GlslGpuProgram::Link(const LabeledString& text, Variant& variant, ShaderCompileErrorList* errors) {
  variant.program = gl::CreateProgram();
  gProgramsMade.fetch_add(1, std::memory_order_relaxed);
  static constexpr const char* kPrefixes[2] = {gltext::kGlslVertexPrefix, gltext::kGlslFragmentPrefix};
  static constexpr GLenum kKinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  static constexpr const char* kErrorPrefixes[3] = {"Vertex program: ", "Fragment program: ", "Program link: "};
  uint32_t* shaders[2] = {&variant.vertexShader, &variant.fragmentShader};
  char log[kInfoLogBytes];
  for (int32_t stage = 0; stage < 2; ++stage) {
    // Both stages are compiled from the whole text; only the prefix put in front of it differs.
    const std::string source = std::string(kPrefixes[stage]) + std::string(text.View());
    const GLchar* sources[1] = {source.c_str()};
    const GLuint shader = gl::CreateShader(kKinds[stage]);
    gl::ShaderSource(shader, 1, sources, nullptr);
    gl::CompileShader(shader);
    GLint compiled = 0;
    gl::GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == 0) {
      GLsizei length = 0;
      gl::GetShaderInfoLog(shader, kInfoLogBytes, &length, log);
      log[std::clamp<GLsizei>(length, 0, kInfoLogBytes - 1)] = '\0';
      AddCompileError(errors, kErrorPrefixes[stage], log);
      gl::DeleteShader(shader);
      // Goes on to the other stage, so that one attempt reports the errors of both.
      continue;
    }
    *shaders[stage] = shader;
  }
  // A stage that did not compile left its name at 0. DeleteVariant then removes the program object
  // and the stage that did compile, so a failed Link leaves the variant empty.
  if (variant.vertexShader == 0 || variant.fragmentShader == 0) {
    DeleteVariant(variant);
    return false;
  }
  gl::AttachShader(variant.program, variant.vertexShader);
  gl::AttachShader(variant.program, variant.fragmentShader);
  gl::LinkProgram(variant.program);
  GLint linked = 0;
  gl::GetProgramiv(variant.program, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    GLsizei length = 0;
    gl::GetProgramInfoLog(variant.program, kInfoLogBytes, &length, log);
    log[std::clamp<GLsizei>(length, 0, kInfoLogBytes - 1)] = '\0';
    AddCompileError(errors, kErrorPrefixes[2], log);
    DeleteVariant(variant);
    return false;
  }
  return true;
}

void GlslGpuProgram::RegisterUniforms(uint32_t program, GpuProgramParamLayout& layout) {
  GLint count = 0;
  gl::GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  const size_t reservedLength = std::strlen(gltext::kGlslReservedPrefix);
  const DeviceShaderServices& services = GetDeviceShaderServices();
  for (GLint index = 0; index < count; ++index) {
    const ActiveVariable variable = ReadActiveVariable(&gl::GetActiveUniform, program, index);
    const char* name = variable.name;
    const GLsizei length = variable.length;
    const GLint size = variable.size;
    const GLenum type = variable.type;
    // Built-in uniforms are fed by OpenGL itself and have no location to upload to.
    if (std::strncmp(name, gltext::kGlslReservedPrefix, reservedLength) == 0) continue;
    // Apply sends the fog uniforms itself through the locations kept in the variant, so they must
    // not turn up as parameters of the layout.
    if (std::strcmp(name, gltext::kGlslFogColor) == 0 || std::strcmp(name, gltext::kGlslFogParams) == 0) continue;
    const GLint location = gl::GetUniformLocation(program, name);
    bool hasSuffix = false;
    int32_t elements = 1;
    std::string base(name, static_cast<size_t>(length));
    const bool isArray = IsArrayUniformName(name, length, size, &hasSuffix);
    if (isArray) {
      // OpenGL reports an array once, under the name of its first element. An array of three
      // called weights is registered as weights0, weights1 and weights2, at the reported location
      // and the two after it.
      if (hasSuffix) base.resize(base.size() - std::strlen(glsltext::kArraySuffix));
      elements = std::max(size, 1);
      if (elements > kMaxArrayElements) {
        ReportErrorString(FormatString(gltext::kGlslArrayTooLarge, base.c_str(), elements), 0, __FILE__, __LINE__,
                          kReportError);
        elements = kMaxArrayElements;
      }
    }
    for (int32_t element = 0; element < elements; ++element) {
      const std::string elementName = isArray ? base + std::to_string(element) : base;
      const int32_t elementLocation = location + element;
      switch (type) {
        case GL_FLOAT: layout.AddVectorParam(elementName.c_str(), elementLocation, 1, -1); break;
        case GL_FLOAT_VEC2: layout.AddVectorParam(elementName.c_str(), elementLocation, 2, -1); break;
        case GL_FLOAT_VEC3: layout.AddVectorParam(elementName.c_str(), elementLocation, 3, -1); break;
        case GL_FLOAT_VEC4: layout.AddVectorParam(elementName.c_str(), elementLocation, 4, -1); break;
        case GL_FLOAT_MAT4: layout.AddMatrixParam(elementName.c_str(), elementLocation, 4, 4, -1); break;
        case GL_SAMPLER_2D:
        case GL_SAMPLER_2D_SHADOW:
        case GL_SAMPLER_2D_RECT:
          // For GLSL programs the texture parameter's unit field holds the sampler's uniform
          // location. The real unit is the running number that the walk in Apply supplies.
          layout.AddTextureParam(services.makePropertyId(elementName.c_str()), elementLocation, -1, 2);
          break;
        case GL_SAMPLER_3D:
          layout.AddTextureParam(services.makePropertyId(elementName.c_str()), elementLocation, -1, 3);
          break;
        case GL_SAMPLER_CUBE:
          layout.AddTextureParam(services.makePropertyId(elementName.c_str()), elementLocation, -1, 4);
          break;
        // Uniforms of any other type get no parameter, so nothing uploads them.
        default: break;
      }
    }
  }
}

void GlslGpuProgram::RegisterStorageBlocks(Variant& variant, GpuProgramParamLayout& layout) {
  variant.blocks.clear();
  // Read before any block is added: integer parameters already in the layout come first, and the
  // blocks' handles follow from this index on.
  variant.firstBlockParam = static_cast<int32_t>(layout.GetIntegerParams().size());
  // The list was cleared above, so BindStorageBlocks returns at once for this variant.
  if (GetGraphicsCapabilities().hasStructuredBuffers == 0) return;
  GLint count = 0;
  gl::GetProgramInterfaceiv(variant.program, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES, &count);
  GLint bindings = 0;
  gl::GetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &bindings);
  // Blocks past the binding points the context has stay where their text
  // put them.
  count = std::clamp<GLint>(count, 0, std::max<GLint>(bindings - kFirstMaterialStorageBinding, 0));
  // With 16 binding points at most 16 - 8 = 8 blocks are taken, and with 8 or fewer none. Each
  // pass adds one block and one integer parameter, which keeps the two lists in step.
  for (GLint index = 0; index < count; ++index) {
    char name[256];
    GLsizei length = 0;
    gl::GetProgramResourceName(variant.program, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(index),
                               static_cast<GLsizei>(sizeof(name)), &length, name);
    name[std::clamp<GLsizei>(length, 0, static_cast<GLsizei>(sizeof(name)) - 1)] = '\0';
    const GLenum property = GL_BUFFER_BINDING;
    GLint declared = 0;
    gl::GetProgramResourceiv(variant.program, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(index), 1, &property, 1,
                             nullptr, &declared);
    // Right after linking, the binding in use is the declared one, so both fields start with the
    // same value.
    variant.blocks.push_back({static_cast<uint32_t>(index), declared, declared});
    layout.AddIntegerParam(index, name);
  }
}

void GlslGpuProgram::BindStorageBlocks(Variant& variant, const GpuProgramParamLayout& layout, const uint8_t* values) {
  OpenGLRenderDevice* device = GetOpenGLDevice();
  const int32_t integers = static_cast<int32_t>(layout.GetIntegerParams().size());
  // The last test guards the reads below: a layout with fewer integers than this variant's blocks
  // need would put them past the end of the value block.
  if (device == nullptr || values == nullptr || variant.blocks.empty() ||
      variant.firstBlockParam + static_cast<int32_t>(variant.blocks.size()) > integers) {
    return;
  }
  // The integer values close the resolved block.
  const int32_t first = layout.GetValueBlockSize() - kResolvedIntegerBytes * integers;
  for (size_t block = 0; block < variant.blocks.size(); ++block) {
    StorageBlock& entry = variant.blocks[block];
    int32_t handle = 0;
    // Copied bytewise because the block promises no alignment. With five integers and
    // firstBlockParam 3, block 0 reads the fourth integer and block 1 the fifth.
    std::memcpy(&handle, values + first + kResolvedIntegerBytes * (variant.firstBlockParam + static_cast<int32_t>(block)),
                sizeof(handle));
    const StructuredBufferHandle buffer = static_cast<StructuredBufferHandle>(handle);
    int32_t binding = entry.declaredBinding;
    // Without a live buffer the block goes back to its declared binding, even if an earlier draw
    // had moved it. With one, block 0 takes binding point 8, block 1 takes 9, and so on.
    if (buffer != 0 && device->GetStructuredBufferName(buffer) != 0) {
      binding = kFirstMaterialStorageBinding + static_cast<int32_t>(block);
      device->BindStorageBuffer(binding, buffer);
    }
    // The block binding is kept by the program object, so it is sent only when it differs from the
    // last one set.
    if (binding != entry.currentBinding) {
      gl::ShaderStorageBlockBinding(variant.program, entry.index, static_cast<GLuint>(binding));
      entry.currentBinding = binding;
    }
  }
}

void GlslGpuProgram::BindAttributes(uint32_t program) {
  GLint count = 0;
  gl::GetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
  const size_t reservedLength = std::strlen(gltext::kGlslReservedPrefix);
  for (GLint index = 0; index < count; ++index) {
    const ActiveVariable variable = ReadActiveVariable(&gl::GetActiveAttrib, program, index);
    const char* name = variable.name;
    int32_t target = 0;
    const char* channelName = name;
    if (std::strncmp(name, gltext::kGlslReservedPrefix, reservedLength) != 0) {
      // Generic inputs come after the twelve built-in targets: location 0 becomes target 13,
      // location 1 becomes 14.
      target = gl::GetAttribLocation(program, name) + 13;
    } else {
      for (int32_t i = 0; i < 12; ++i) {
        if (std::strcmp(name, kBuiltinAttributes[i]) == 0) {
          target = i + 1;
          channelName = kBuiltinAttributeChannels[i];
          break;
        }
      }
      // The vertex and instance numbers of draws without vertex data are
      // inputs the context makes itself, fed by no channel.
      if (std::strcmp(name, "gl_VertexID") == 0 || std::strcmp(name, "gl_InstanceID") == 0) continue;
      // An unknown built-in input is reported but does not fail the program. Its target stays 0,
      // which the test below refuses to bind.
      if (target == 0) {
        ReportErrorString(FormatString("%s%s", gltext::kGlslUnknownAttribute, name), 0, __FILE__, __LINE__,
                          kReportError);
      }
    }
    const int32_t channel = channelName[0] != '\0' ? VertexChannelNameIndex(LabeledString(channelName)) : -1;
    if (channel >= 0 && target > 0 && target < kBatchSlotCount) bindings_.Bind(channel, target);
  }
}

int64_t GlslGpuProgram::GetFogVariant(int32_t fogMode) {
  // The unpatched program also serves an empty text and modes out of range.
  if (fogMode <= 0 || fogMode >= kGpuProgramVariantCount || GetText().Empty()) return variants_[0].program;
  if (variantFailed_[fogMode] != 0) return variants_[0].program;
  if (variants_[fogMode].program != 0) return variants_[fogMode].program;
  // A program that reads the fog uniforms itself computes its own fog: its
  // variants only define the mode. Every other program gets the fog code
  // patched in, by the rules the OpenGL ES device follows too.
  const std::string_view body = GetText().View();
  LabeledString patched;
  if (body.find(gltext::kGlslFogColor) != std::string_view::npos ||
      body.find(gltext::kGlslFogParams) != std::string_view::npos) {
    // Works on the text the program was created with; the prefix carries the number of the fog
    // mode.
    patched = FormatString(gltext::kGlslFogPrefix, fogMode) + std::string(body);
  } else {
    patched = GetText();
    if (!PatchDesktopFogCode(patched, fogMode)) {
      variantFailed_[fogMode] = 1;
      return variants_[0].program;
    }
  }
  Variant& variant = variants_[fogMode];
  if (!Link(patched, variant, nullptr)) {
    variantFailed_[fogMode] = 1;
    return variants_[0].program;
  }
  RegisterUniforms(variant.program, *GetParamLayout(fogMode));
  RegisterStorageBlocks(variant, *GetParamLayout(fogMode));
  // Either location is -1 when the linker dropped the uniform. OpenGL ignores uploads to location
  // -1, so Apply sends both without a check.
  variant.fogColorLocation = gl::GetUniformLocation(variant.program, gltext::kGlslFogColor);
  variant.fogParamsLocation = gl::GetUniformLocation(variant.program, gltext::kGlslFogParams);
  return variant.program;
}

bool GlslGpuProgram::Owns(int64_t glProgram) const {
  for (const Variant& variant : variants_) {
    if (variant.program != 0 && variant.program == glProgram) return true;
  }
  return false;
}

void GlslGpuProgram::Apply(GpuProgramParamLayout& layout, const uint8_t* values, int32_t fogMode) {
  OpenGLRenderDevice* device = GetOpenGLDevice();
  if (fogMode > 0 && fogMode < kGpuProgramVariantCount && variants_[fogMode].program != 0 && device != nullptr) {
    const Variant& variant = variants_[fogMode];
    float color[4];
    float params[4];
    device->GetFogValues(color, params);
    // Copied out first, because params is both the source of these three values and the place
    // where the derived ones are written.
    const float density = params[0];
    const float start = params[1];
    const float end = params[2];
    params[0] = density * kFogDensityFactor1;
    params[1] = density * kFogDensityFactor2;
    // Start 10 and end 60 give -0.02 and 1.2, so z * -0.02 + 1.2 is 1 at the start and 0 at the
    // end. A start and end closer than the epsilon get zeros instead of a division by nearly
    // nothing.
    if (fogMode == 1 && std::abs(end - start) > kLinearFogEpsilon) {
      params[2] = -1.0f / (end - start);
      params[3] = end / (end - start);
    } else {
      params[2] = 0.0f;
      params[3] = 0.0f;
    }
    gl::Uniform4fv(variant.fogColorLocation, 1, color);
    gl::Uniform4fv(variant.fogParamsLocation, 1, params);
  }
  WalkValueBlock(
      layout, values,
      [&](const GpuValueParam& param, const float* vector) {
        // The column count picks the call because OpenGL rejects an upload whose size does not
        // match the declared type of the uniform.
        switch (param.columns) {
          case 1: gl::Uniform1fv(param.registerIndex, 1, vector); break;
          case 2: gl::Uniform2fv(param.registerIndex, 1, vector); break;
          case 3: gl::Uniform3fv(param.registerIndex, 1, vector); break;
          default: gl::Uniform4fv(param.registerIndex, 1, vector); break;
        }
      },
      [&](const GpuValueParam& param, const float* m) { gl::UniformMatrix4fv(param.registerIndex, 1, GL_FALSE, m); },
      [&](const GpuTextureParam& param, const DeviceTextureRecord& record, int32_t number) {
        // The sampler is pointed at the unit numbered by the walk, and the texture is then set up
        // on that same unit.
        gl::Uniform1i(param.textureUnit, number);
        ApplyRecordOnUnit(number, record);
      });
  // A fog variant that could not be made draws with the mode-0 program.
  const int32_t drawn =
      fogMode > 0 && fogMode < kGpuProgramVariantCount && variants_[fogMode].program != 0 ? fogMode : 0;
  BindStorageBlocks(variants_[drawn], layout, values);
}

int64_t GetGlProgramsMadeCount() { return gProgramsMade.load(std::memory_order_relaxed); }

void InstallOpenGLProgramFactories() {
  // The current set is read, changed and stored back, so that the makers of other devices stay
  // installed.
  GpuProgramFactories factories = GetGpuProgramFactories();
  factories.openGLLowLevel = &MakeLowLevel;
  factories.openGLLinked = &MakeLinked;
  SetGpuProgramFactories(factories);
}

}  // namespace orrery
