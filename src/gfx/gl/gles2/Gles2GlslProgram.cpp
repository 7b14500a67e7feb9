/*
 * Builds OpenGL ES 2 programs from GLSL text that holds both stages, and sends material values to
 * them at draw time. The constructor splits the text, compiles and links the base program, then
 * reads its active uniforms into a parameter layout. Fog variants are made later, on the first
 * Apply that asks for one, from the stage texts kept after the base link. The base program and its
 * variants sit in modes_, indexed by fog mode with 0 as the base. A variant that cannot be built
 * is marked failed, and draws fall back to the base. The calls need a current GL context.
 */
#include "gfx/gl/gles2/Gles2GlslProgram.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/gl/GlslTextNames.h"
#include "gfx/gl/GlslTextPatches.h"
#include "gfx/gl/ProgramFogText.h"
#include "render/device/ResolvedValueWalk.h"
#include "gfx/gl/gles2/Gles2Calls.h"
#include "gfx/gl/gles2/Gles2Names.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/runtime/ProgramVariant.h"
#include "shader/vertex/VertexChannelNames.h"

namespace orrery {

namespace names = gles2_names;

namespace {

// Counts successful links, base programs and fog variants alike. Relaxed order is enough because
// no other data is published through it.
std::atomic<int64_t> gLinked{0};

constexpr int32_t kInfoLogBytes = 4096;
constexpr int32_t kUniformNameBytes = 1024;
constexpr int32_t kAttributeNameBytes = 256;

// How often a text names something (plain substring search), up to limit.
int32_t CountOccurrences(std::string_view text, std::string_view what, int32_t limit) {
  int32_t count = 0;
  // The search resumes one character after the last hit, so overlapping matches count: "aa" is
  // found twice in "aaa". Reaching the limit ends the scan early.
  for (size_t at = text.find(what); at != std::string_view::npos && count < limit; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The same compile step the generated programs use, without their log:
// a failed compile logs the stage, the text line by line and GL's log.
bool CompileShader(GLuint shader, const std::string& text, const char* stage) {
  const char* source = text.c_str();
  // The null length array makes GL read the source up to its terminating zero.
  ORRERY_ES(glShaderSource)(shader, 1, &source, nullptr);
  ORRERY_ES(glCompileShader)(shader);
  GLint status = 0;
  ORRERY_ES(glGetShaderiv)(shader, GL_COMPILE_STATUS, &status);
  if (status != 0) return true;
  char log[kInfoLogBytes] = {};
  GLsizei length = 0;
  ORRERY_ES(glGetShaderInfoLog)(shader, kInfoLogBytes - 1, &length, log);
  // GL's length leaves out the terminator. The clamp keeps the write inside the buffer whatever
  // length comes back.
  log[std::clamp<GLsizei>(length, 0, kInfoLogBytes - 1)] = '\0';
  LogPrintf(names::kGlslCompileFailedFormat, stage);
  LogTextLines(text.c_str());
  LogPrintf(names::kInfoLogFormat, log);
  return false;
}

}  // namespace

// Returns null both for a null name and for one the table lacks. BindParams takes null to mean
// that the uniform keeps its own name as the property name.
const char* MapBuiltinUniformName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const names::BuiltinUniformName& entry : names::kBuiltinUniforms) {
    if (std::strcmp(name, entry.uniform) == 0) return entry.property;
  }
  return nullptr;
}

int64_t GetGles2GlslProgramsLinked() { return gLinked.load(std::memory_order_relaxed); }

// The order matters: BuildBase fills bindings_ and the program, BindParams fills the layout from
// the linked program, and the sampler check then counts the textures in that layout. An empty text
// stops before any GL work and is not marked as failed here.
Gles2GlslProgram::Gles2GlslProgram(ProgramVariant* owner, const LabeledString& text, ShaderCompileErrorList*)
    : GpuProgramWithText(text), owner_(owner) {
  kind = kGles2GlslProgramKind;
  if (owner_ != nullptr) owner_->SetLayoutCount(true);
  for (int32_t mode = 0; mode < kGpuProgramVariantCount; ++mode) GetParamLayout(mode);
  if (text.Empty()) return;
  if (!BuildBase(text)) {
    failed = 1;
    return;
  }
  GpuProgramParamLayout* layout = GetParamLayout(0);
  BindParams(modes_[0].program, *layout);
  const int32_t samplers = static_cast<int32_t>(layout->GetTextureParams().size());
  const int32_t units = GetGraphicsCapabilities().maxTextureImageUnits;
  // Each sampler uniform takes one texture unit, so a program with 9 samplers on a device with 8
  // units is reported and marked failed, though it has linked.
  if (samplers > units) {
    ReportErrorString(FormatString(names::kGlslSamplersFormat, samplers, units), 0, __FILE__, __LINE__,
                      kReportError);
    failed = 1;
  }
  if (owner_ != nullptr) owner_->channels = bindings_;
}

Gles2GlslProgram::~Gles2GlslProgram() {
  // The cast gives null when there is no device or it is of another kind; the GL objects are then
  // deleted without telling it.
  if (auto* device = dynamic_cast<Gles2RenderDevice*>(GetRenderDevice())) device->ForgetGlslProgram(this);
  for (Mode& mode : modes_) DeleteMode(mode);
}

// Frees what a mode holds, including a half-built one, since names that are 0 are skipped.
// Resetting the record stops a second delete of the same names, while the failed mark survives the
// reset. GL keeps an attached shader alive until its program goes, so deleting the shaders first
// is fine.
void Gles2GlslProgram::DeleteMode(Mode& mode) {
  if (mode.vertexShader != 0) ORRERY_ES(glDeleteShader)(mode.vertexShader);
  if (mode.fragmentShader != 0) ORRERY_ES(glDeleteShader)(mode.fragmentShader);
  if (mode.program != 0) ORRERY_ES(glDeleteProgram)(mode.program);
  const uint8_t failedBefore = mode.failed;
  mode = Mode();
  mode.failed = failedBefore;
}

// Gives 0, which GL never uses for a program, when the mode is out of range. It does not build a
// missing variant; EnsureFogVariant does that.
uint32_t Gles2GlslProgram::GetGlProgram(int32_t mode) const {
  if (mode < 0 || mode >= kGpuProgramVariantCount) return 0;
  return modes_[mode].program;
}

// On failure the GL names made so far stay in modes_[0] and the destructor deletes them.
bool Gles2GlslProgram::BuildBase(const LabeledString& text) {
  if (GetGraphicsCapabilities().hasGlsl == 0) return false;
  Mode& base = modes_[0];
  // The program must exist before the vertex stage is compiled, because CompileVertexShader binds
  // attribute locations on it.
  base.program = ORRERY_ES(glCreateProgram)();
  // The text outside both sections is shared by both stages and comes
  // first in each.
  LabeledString common = text;
  // Each call takes one section out and leaves the remainder in common. A text made of shared part
  // S, vertex part V and fragment part F thus becomes S+V and S+F.
  const LabeledString vertex = ExtractGlslSection(glsltext::kVertexWord, common, &common);
  const LabeledString fragment = ExtractGlslSection(glsltext::kFragmentWord, common, &common);
  std::string vertexText(common.View());
  vertexText.append(vertex.View());
  std::string fragmentText(common.View());
  fragmentText.append(fragment.View());
  if (!CompileVertexShader(vertexText, base.program, base.vertexShader)) return false;
  if (!CompileFragmentShader(fragmentText, base.fragmentShader)) return false;
  ORRERY_ES(glAttachShader)(base.program, base.vertexShader);
  ORRERY_ES(glAttachShader)(base.program, base.fragmentShader);
  ORRERY_ES(glLinkProgram)(base.program);
  GLint linked = 0;
  ORRERY_ES(glGetProgramiv)(base.program, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    LogLinkFailure(base.program, base);
    return false;
  }
  gLinked.fetch_add(1, std::memory_order_relaxed);
  baseLinked_ = true;
  // The stage texts are kept for EnsureFogVariant, which adds fog to them. They are stored after a
  // successful link, so a failed base leaves nothing to build variants from.
  vertexText_ = std::move(vertexText);
  fragmentText_ = std::move(fragmentText);
  return true;
}

// Reads the sources back from GL, so the log shows what was really compiled, including the
// fragment prefix and any fog code.
void Gles2GlslProgram::LogLinkFailure(uint32_t program, const Mode& mode) {
  char log[kInfoLogBytes] = {};
  GLsizei length = 0;
  ORRERY_ES(glGetProgramInfoLog)(program, kInfoLogBytes - 1, &length, log);
  log[std::clamp<GLsizei>(length, 0, kInfoLogBytes - 1)] = '\0';
  if (log[0] != '\0') LogPrintf(names::kGlslLinkFailedFormat, log);
  // There is no debugger output to send the sources to: they go to the log.
  const uint32_t shaders[2] = {mode.vertexShader, mode.fragmentShader};
  const char* stages[2] = {"vertex", "fragment"};
  for (int32_t i = 0; i < 2; ++i) {
    GLint sourceLength = 0;
    ORRERY_ES(glGetShaderiv)(shaders[i], GL_SHADER_SOURCE_LENGTH, &sourceLength);
    if (sourceLength <= 0) continue;
    std::string source(static_cast<size_t>(sourceLength), '\0');
    GLsizei written = 0;
    ORRERY_ES(glGetShaderSource)(shaders[i], sourceLength, &written, source.data());
    // The reported source length counts the terminator and the written length does not: a 10
    // character source reports 11, writes 10, and is cut back to 10 here.
    source.resize(static_cast<size_t>(std::clamp<GLsizei>(written, 0, sourceLength)));
    LogPrintf(names::kGlslSourceHeadingFormat, stages[i]);
    LogTextLines(source.c_str());
  }
}

// Chooses the attribute locations by searching the text for known names, so a name inside a
// comment counts as well. The locations take effect at the next link, so this has to run before
// glLinkProgram. It also records in bindings_ which vertex channel feeds which slot. The shader
// name is stored before the checks, so the caller can free it after a failure.
bool Gles2GlslProgram::CompileVertexShader(const std::string& text, uint32_t program, uint32_t& shader) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  shader = ORRERY_ES(glCreateShader)(GL_VERTEX_SHADER);
  // The batch slots of the inputs the text names, with a channel or not.
  uint32_t named = 0;
  for (int32_t i = 0; i < names::kAttributeCount; ++i) {
    if (text.find(names::kAttributeNames[i]) == std::string::npos) continue;
    const int32_t location = names::kAttributeLocations[i];
    // Locations start at 0, so with a limit of 8 the last one accepted is 7.
    if (location >= caps.maxVertexAttribs) {
      ReportErrorString(
          FormatString(names::kGlslAttributeFormat, names::kAttributeNames[i], location, caps.maxVertexAttribs), 0,
          __FILE__, __LINE__, kReportError);
      return false;
    }
    ORRERY_ES(glBindAttribLocation)(program, static_cast<GLuint>(location), names::kAttributeNames[i]);
    named |= 1u << names::kAttributeTargetSlots[i];
    if (names::kAttributeChannels[i][0] != '\0') {
      const int32_t channel = VertexChannelNameIndex(LabeledString(names::kAttributeChannels[i]));
      if (channel >= 0 && channel < kVertexChannelCount) bindings_.Bind(channel, names::kAttributeTargetSlots[i]);
    }
  }
  // The tangent rides on the first coordinate input the program leaves
  // free, which the draws feed from the slot's channel. An input the text
  // names without a channel keeps its attribute too: two inputs on one
  // attribute would read the same data.
  if (CountOccurrences(text, names::kTangentMarker, 2) >= 2) {
    for (int32_t slot = names::kTangentFirstSlot; slot <= names::kTangentLastSlot; ++slot) {
      // Bit n stands for slot n, so a combined mask of 0x30 marks slots 4 and 5 as taken. If no
      // slot in the range is free, the tangent stays unbound.
      if (((bindings_.targetMask | named) & (1u << slot)) != 0) continue;
      bindings_.Bind(kChannelTangent, slot);
      // The attribute index of these slots is the slot number less 2, so slot 6 would use
      // attribute 4.
      ORRERY_ES(glBindAttribLocation)(program, static_cast<GLuint>(slot - 2),
                                      names::kAttributeNames[names::kTangentAttribute]);
      break;
    }
  }
  return CompileShader(shader, text, "vertex");
}

// The prefix is added at compile time and is not part of fragmentText_, so a fog variant made from
// that text gets it once.
bool Gles2GlslProgram::CompileFragmentShader(const std::string& text, uint32_t& shader) {
  shader = ORRERY_ES(glCreateShader)(GL_FRAGMENT_SHADER);
  return CompileShader(shader, names::kFragmentPrecisionPrefix + text, "fragment");
}

// Fills the layout from the uniforms GL reports as active after linking. The program is made
// current first because glUniform1i below writes to the current program, and the device is told so
// that its record agrees.
void Gles2GlslProgram::BindParams(uint32_t program, GpuProgramParamLayout& layout) {
  ORRERY_ES(glUseProgram)(program);
  if (auto* device = dynamic_cast<Gles2RenderDevice*>(GetRenderDevice())) device->NoteCurrentProgram(program);
  GLint count = 0;
  ORRERY_ES(glGetProgramiv)(program, GL_ACTIVE_UNIFORMS, &count);
  const size_t reserved = std::strlen(names::kReservedPrefix);
  const size_t suffixLength = std::strlen(glsltext::kArraySuffix);
  for (GLint index = 0; index < count; ++index) {
    char name[kUniformNameBytes] = {};
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    ORRERY_ES(glGetActiveUniform)(program, static_cast<GLuint>(index), kUniformNameBytes, &length, &size, &type,
                                  name);
    length = std::clamp<GLsizei>(length, 0, kUniformNameBytes - 1);
    name[length] = '\0';
    // A name that filled the buffer may have been cut: it is refused rather
    // than bound under a wrong name.
    if (length >= kUniformNameBytes - 1) {
      ReportErrorString(FormatString(names::kGlslNameTooLongFormat, kUniformNameBytes - 1), 0, __FILE__, __LINE__,
                        kReportError);
      continue;
    }
    // The fog uniforms stay out of the layout because Apply sets them itself from the device's fog
    // values.
    if (std::strcmp(name, glsltext::kFogColorUniform) == 0 || std::strcmp(name, glsltext::kFogParamsUniform) == 0) {
      continue;
    }
    if (std::strncmp(name, names::kReservedPrefix, reserved) == 0) continue;
    const GLint location = ORRERY_ES(glGetUniformLocation)(program, name);
    bool hasSuffix = false;
    int32_t elements = 1;
    std::string base(name, static_cast<size_t>(length));
    const bool isArray = IsArrayUniformName(name, length, size, &hasSuffix);
    if (isArray) {
      // GL reports an array under the name of its first element, as in "glow[0]". The suffix comes
      // off so that the built-in table and the property names work with "glow".
      if (hasSuffix) base.resize(base.size() - suffixLength);
      elements = std::max<int32_t>(size, 1);
      // A longer array is reported but still bound, up to the cap; the elements beyond it get no
      // parameter.
      if (elements > names::kMaxArrayElements) {
        ReportErrorString(FormatString(names::kGlslArrayFormat, base.c_str(), elements), 0, __FILE__, __LINE__,
                          kReportError);
        elements = names::kMaxArrayElements;
      }
    }
    const char* builtin = MapBuiltinUniformName(base.c_str());
    const std::string property = builtin != nullptr ? std::string(builtin) : base;
    // Uniforms of other types, such as integers or 2x2 matrices, get no parameter and so are not
    // set by Apply.
    auto addValue = [&](const std::string& paramName, GLint paramLocation) {
      switch (type) {
        case GL_FLOAT: layout.AddVectorParam(paramName.c_str(), paramLocation, 1, -1); break;
        case GL_FLOAT_VEC2: layout.AddVectorParam(paramName.c_str(), paramLocation, 2, -1); break;
        case GL_FLOAT_VEC3: layout.AddVectorParam(paramName.c_str(), paramLocation, 3, -1); break;
        case GL_FLOAT_VEC4: layout.AddVectorParam(paramName.c_str(), paramLocation, 4, -1); break;
        case GL_FLOAT_MAT3: layout.AddMatrixParam(paramName.c_str(), paramLocation, 3, 3, -1); break;
        case GL_FLOAT_MAT4: layout.AddMatrixParam(paramName.c_str(), paramLocation, 4, 4, -1); break;
        default: break;
      }
    };
    if (type == GL_SAMPLER_2D || type == GL_SAMPLER_CUBE) {
      // The unit is the number of textures already in the layout, giving 0, 1, 2 in the order GL
      // lists the samplers. It must be read before AddTextureParam raises that number.
      const int32_t unit = static_cast<int32_t>(layout.GetTextureParams().size());
      ORRERY_ES(glUniform1i)(location, unit);
      layout.AddTextureParam(GetDeviceShaderServices().makePropertyId(property.c_str()), location, -1,
                             type == GL_SAMPLER_2D ? 2 : 4);
      continue;
    }
    if (!isArray) {
      addValue(property, location);
    } else if (elements < 2) {
      // A one-element array is still numbered like a longer one, so "glow[0]" of size 1 becomes
      // the property "glow0".
      addValue(property + "0", location);
    } else {
      for (int32_t k = 0; k < elements; ++k) {
        // An array "glow" of 3 becomes glow0, glow1 and glow2. Each location is asked for by
        // element name instead of being counted up from the first.
        const std::string element = base + "[" + std::to_string(k) + "]";
        addValue(property + std::to_string(k), ORRERY_ES(glGetUniformLocation)(program, element.c_str()));
      }
    }
  }
}

// Returns the mode to draw with: fogMode when its variant exists or can be built now, otherwise 0
// for the base program. The compile and link happen on the first request, and later requests
// return the finished variant.
int32_t Gles2GlslProgram::EnsureFogVariant(int32_t fogMode) {
  if (fogMode <= 0 || fogMode >= kGpuProgramVariantCount) return 0;
  Mode& mode = modes_[fogMode];
  if (mode.failed != 0 || fragmentText_.empty() || !baseLinked_) return 0;
  if (mode.program != 0) return fogMode;
  LabeledString vertex{std::string_view(vertexText_)};
  LabeledString fragment{std::string_view(fragmentText_)};
  bool made = AddFogToProgramText(vertex, fragment, fogMode, ProgramTextFlavour::kGlsl);
  if (made) {
    mode.program = ORRERY_ES(glCreateProgram)();
    made = CompileVertexShader(std::string(vertex.View()), mode.program, mode.vertexShader) &&
           CompileFragmentShader(std::string(fragment.View()), mode.fragmentShader);
  }
  if (made) {
    // The variant takes its inputs where the base program has them.
    GLint attributes = 0;
    ORRERY_ES(glGetProgramiv)(modes_[0].program, GL_ACTIVE_ATTRIBUTES, &attributes);
    for (GLint i = 0; i < attributes; ++i) {
      char name[kAttributeNameBytes] = {};
      GLsizei length = 0;
      GLint size = 0;
      GLenum type = 0;
      ORRERY_ES(glGetActiveAttrib)(modes_[0].program, static_cast<GLuint>(i), kAttributeNameBytes, &length, &size,
                                   &type, name);
      name[std::clamp<GLsizei>(length, 0, kAttributeNameBytes - 1)] = '\0';
      const GLint location = ORRERY_ES(glGetAttribLocation)(modes_[0].program, name);
      // A later binding of the same name replaces the one CompileVertexShader made, and it counts
      // at link time. The loop therefore has to stand between that call and glLinkProgram;
      // otherwise vertex data set up for the base could reach the wrong inputs.
      if (location != -1) ORRERY_ES(glBindAttribLocation)(mode.program, static_cast<GLuint>(location), name);
    }
    ORRERY_ES(glAttachShader)(mode.program, mode.vertexShader);
    ORRERY_ES(glAttachShader)(mode.program, mode.fragmentShader);
    ORRERY_ES(glLinkProgram)(mode.program);
    GLint linked = 0;
    ORRERY_ES(glGetProgramiv)(mode.program, GL_LINK_STATUS, &linked);
    if (linked == 0) LogLinkFailure(mode.program, mode);
    made = linked != 0;
  }
  if (!made) {
    // The partial objects are freed and the mark set afterwards, so later draws use the base at
    // once without compiling again or repeating the report.
    DeleteMode(mode);
    mode.failed = 1;
    ReportErrorString(FormatString(names::kGlslFogVariantFormat, fogMode), 0, __FILE__, __LINE__, kReportError);
    return 0;
  }
  gLinked.fetch_add(1, std::memory_order_relaxed);
  // Uniform locations belong to one linked program, so the variant fills a layout of its own
  // instead of sharing the base's.
  BindParams(mode.program, *GetParamLayout(fogMode));
  mode.fogParamsLocation = ORRERY_ES(glGetUniformLocation)(mode.program, glsltext::kFogParamsUniform);
  mode.fogColorLocation = ORRERY_ES(glGetUniformLocation)(mode.program, glsltext::kFogColorUniform);
  return fogMode;
}

// Returns the mode actually drawn, which may be 0 although fog was asked for. It also returns 0,
// with no GL call made, when the base never linked.
int32_t Gles2GlslProgram::Apply(Gles2RenderDevice& device, GpuProgramParamLayout& layout, const uint8_t* values,
                                int32_t fogMode) {
  if (!baseLinked_) return 0;
  const int32_t drawn = EnsureFogVariant(fogMode);
  const Mode& mode = modes_[drawn];
  // This comes before the values because the glUniform calls below write to the current program.
  // Building a variant just above may also have changed which program that is.
  device.UseGlProgram(mode.program);
  WalkValueBlock(
      layout, values,
      [](const GpuValueParam& param, const float* vector) {
        switch (param.columns) {
          // For these parameters registerIndex holds the uniform location that BindParams
          // recorded.
          case 1: ORRERY_ES(glUniform1fv)(param.registerIndex, 1, vector); break;
          case 2: ORRERY_ES(glUniform2fv)(param.registerIndex, 1, vector); break;
          case 3: ORRERY_ES(glUniform3fv)(param.registerIndex, 1, vector); break;
          default: ORRERY_ES(glUniform4fv)(param.registerIndex, 1, vector); break;
        }
      },
      [](const GpuValueParam& param, const float* m) {
        if (param.rows == 3) {
          // The matrix arrives as 16 floats in columns of four. A 3x3 uniform takes the first
          // three of the first three columns, skipping elements 3, 7 and 11 and the last column.
          const float upper[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
          ORRERY_ES(glUniformMatrix3fv)(param.registerIndex, 1, GL_FALSE, upper);
        } else {
          ORRERY_ES(glUniformMatrix4fv)(param.registerIndex, 1, GL_FALSE, m);
        }
      },
      [&device](const GpuTextureParam&, const DeviceTextureRecord& record, int32_t unit) {
        device.SetTexture(2, unit, -1, record.textureId, record.Dimension(), record.mipBias);
      });
  if (drawn > 0) {
    float color[4];
    float params[4];
    device.GetFogUniformValues(color, params);
    // A location of -1 means the linked variant has no such active uniform.
    if (mode.fogColorLocation != -1) ORRERY_ES(glUniform4fv)(mode.fogColorLocation, 1, color);
    if (mode.fogParamsLocation != -1) ORRERY_ES(glUniform4fv)(mode.fogParamsLocation, 1, params);
  }
  return drawn;
}

}  // namespace orrery
