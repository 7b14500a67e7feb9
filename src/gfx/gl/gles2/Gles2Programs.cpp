// The OpenGL ES 2 device's generated fixed-function programs: the
// process-wide cache of programs and of the shaders they share, compiling
// and linking, and the step before every draw that picks the program and
// uploads the built-in values it reads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/gles2/Gles2Calls.h"
#include "gfx/gl/gles2/Gles2GlslProgram.h"
#include "gfx/gl/gles2/Gles2Names.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/gles2/Gles2VertexBuffers.h"
#include "render/device/BuiltinNameTables.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace names = gles2_names;

namespace {

// The three maps share one key type but sort it by different rules, so keys that the vertex
// ordering treats as equal share one vertex shader even when the full ordering tells them apart,
// and likewise for fragment shaders. The maps own the GL shaders; a cached program only keeps
// copies of their names, so dropping a single program must not delete its shaders.
struct ProgramCache {
  std::map<FixedFunctionKey, FixedFunctionProgram*, FixedFunctionKeyLess> programs;
  std::map<FixedFunctionKey, GLuint, VertexKeyLess> vertexShaders;
  std::map<FixedFunctionKey, GLuint, FragmentKeyLess> fragmentShaders;
};

// Built on first use and shared by the whole process, so its GL names have to be dropped through
// ClearFixedFunctionCache when the context that made them is gone.
ProgramCache& Cache() {
  static ProgramCache cache;
  return cache;
}

// Logs the text line by line after a heading, then the compiler's log.
bool CompileGlslShader(GLuint shader, const std::string& text) {
  const char* source = text.c_str();
  ORRERY_ES(glShaderSource)(shader, 1, &source, nullptr);
  ORRERY_ES(glCompileShader)(shader);
  GLint status = 0;
  ORRERY_ES(glGetShaderiv)(shader, GL_COMPILE_STATUS, &status);
  if (status != 0) return true;
  char log[4096] = {};
  GLsizei length = 0;
  // The buffer starts zeroed and GL is offered one byte less than its size, so the text stays
  // terminated and an empty log can be told by its first character.
  ORRERY_ES(glGetShaderInfoLog)(shader, sizeof(log) - 1, &length, log);
  if (log[0] != '\0') {
    LogPrintf("%s\n", names::kCompileFailedHeading);
    size_t start = 0;
    // Each turn logs the text up to the next newline and steps over it. For "a\nbc" the first turn
    // takes 0 to 1 and the second starts at 2 and runs to the end, as find returns npos there.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      LogPrintf("%s\n", text.substr(start, end - start).c_str());
      start = end + 1;
    }
    LogPrintf(names::kInfoLogFormat, log);
  }
  return false;
}

// These factors turn a base-e fog curve into a power of two: 2^(-(density * 1.4427) * z) equals
// e^(-density * z). For the squared curve the factor is squared together with the density and the
// distance, hence the square root.
constexpr float kFogConstantExp = 1.4426950408889634f;     // 1 / ln 2
constexpr float kFogConstantExp2 = 1.2011224087864498f;    // sqrt(1 / ln 2)
constexpr float kFogEpsilon = 1.0e-6f;
constexpr float kSphereScale = 0.5f;
constexpr float kSphereOffset = 0.5f;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Works on local copies, so out may be the same array as a or b.
void Multiply(const float a[16], const float b[16], float out[16]) {
  Matrix4x4 x;
  Matrix4x4 y;
  Matrix4x4 r;
  std::memcpy(x.m, a, sizeof(x.m));
  std::memcpy(y.m, b, sizeof(y.m));
  MultiplyMatrix4x4(x, y, r);
  std::memcpy(out, r.m, sizeof(r.m));
}

// Measures the first column of a column-major matrix. Callers use it as the scale of the whole
// matrix, which holds for uniform scaling.
float ColumnLength(const float m[16]) { return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]); }

}  // namespace

// Links the two shaders and fills the program's table of uniform locations, so that a draw needs
// no lookups by name. Returns 0 when GLSL is not available or the link fails; otherwise the new
// program is left current in GL, and the caller has to bring its own record of the current program
// up to date.
GLuint LinkFixedFunctionProgram(GLuint vertexShader, GLuint fragmentShader, FixedFunctionProgram& program) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasGlsl == 0) return 0;
  const GLuint name = ORRERY_ES(glCreateProgram)();
  for (int32_t i = 0; i < names::kAttributeCount; ++i) {
    // Locations take effect only at the next link, so they are bound before it. Inputs at or above
    // the device's attribute limit are left out, because GL rejects such an index.
    if (names::kAttributeLocations[i] < caps.maxVertexAttribs) {
      ORRERY_ES(glBindAttribLocation)(name, static_cast<GLuint>(names::kAttributeLocations[i]),
                                      names::kAttributeNames[i]);
    }
  }
  ORRERY_ES(glAttachShader)(name, vertexShader);
  ORRERY_ES(glAttachShader)(name, fragmentShader);
  ORRERY_ES(glLinkProgram)(name);
  GLint linked = 0;
  ORRERY_ES(glGetProgramiv)(name, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    char log[4096] = {};
    GLsizei length = 0;
    ORRERY_ES(glGetProgramInfoLog)(name, sizeof(log) - 1, &length, log);
    if (log[0] != '\0') LogPrintf(names::kLinkFailedFormat, log);
    ORRERY_ES(glDeleteProgram)(name);
    return 0;
  }
  // glUniform calls act on the current program, so it is made current before its samplers are set.
  // Sampler i then reads texture unit i for the life of the program, and no draw has to set it
  // again.
  ORRERY_ES(glUseProgram)(name);
  for (int32_t unit = 0; unit < kGles2Units; ++unit) {
    const std::string sampler = names::kSamplerPrefix + std::to_string(unit);
    const GLint location = ORRERY_ES(glGetUniformLocation)(name, sampler.c_str());
    if (location != -1) ORRERY_ES(glUniform1i)(location, unit);
  }
  // -1 marks a slot the program does not read; the upload step tests for it and skips the matrix
  // work.
  std::fill(program.slotLocations, program.slotLocations + 16, -1);
  program.vectorCount = 0;
  GLint count = 0;
  ORRERY_ES(glGetProgramiv)(name, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char uniform[1024] = {};
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    ORRERY_ES(glGetActiveUniform)(name, static_cast<GLuint>(i), sizeof(uniform) - 1, &length, &size, &type, uniform);
    const GLint location = ORRERY_ES(glGetUniformLocation)(name, uniform);
    int32_t dimension = 0;
    switch (type) {
      case GL_FLOAT: dimension = 1; break;
      case GL_FLOAT_VEC2: dimension = 2; break;
      case GL_FLOAT_VEC3: dimension = 3; break;
      case GL_FLOAT_VEC4: dimension = 4; break;
      case GL_FLOAT_MAT3:
      // Matrices get 16 so that the test for vectors below, which takes at most 4, can never
      // record one as a vector. They are kept only if their name is one of the matrix slots.
      case GL_FLOAT_MAT4: dimension = 16; break;
      // This continues the loop over the uniforms: samplers and other types have no built-in value
      // to record here.
      default: continue;
    }
    bool slot = false;
    for (int32_t s = 0; s < names::kMatrixSlotCount; ++s) {
      if (std::strcmp(uniform, names::kMatrixSlotNames[s]) == 0) {
        program.slotLocations[s] = location;
        // Slot 15 is a vector whose width the program text decides, so the width is kept to choose
        // the matching glUniform call at upload.
        if (s == 15) program.slotComponents = std::min(dimension, 4);
        slot = true;
      }
    }
    int32_t index = -1;
    // A uniform is recorded once, either as a slot or as a built-in vector. Names that are
    // neither, and vectors after the 64th, are not recorded and so are not uploaded.
    if (!slot && dimension <= 4 && FindBuiltinVector(uniform, &index) && program.vectorCount < 64) {
      program.vectors[program.vectorCount++] = {location, dimension, index};
    }
  }
  return name;
}

// Looks the key up among the programs first, then finds or compiles each shader on its own, so a
// new combination of known halves costs only a link. The returned program belongs to the cache. It
// may hold GL program 0, which callers must check; null means only that the allocation failed.
FixedFunctionProgram* Gles2RenderDevice::GetFixedFunctionProgram(const FixedFunctionKey& key) {
  ProgramCache& cache = Cache();
  auto found = cache.programs.find(key);
  if (found != cache.programs.end()) return found->second;
  auto vertex = cache.vertexShaders.find(key);
  if (vertex == cache.vertexShaders.end()) {
    const GLuint shader = ORRERY_ES(glCreateShader)(GL_VERTEX_SHADER);
    // The result is not tested: a shader that did not compile is cached all the same, and the
    // failure shows up as a failed link.
    CompileGlslShader(shader, GenerateVertexShaderText(key));
    vertex = cache.vertexShaders.emplace(key, shader).first;
  }
  auto fragment = cache.fragmentShaders.find(key);
  if (fragment == cache.fragmentShaders.end()) {
    const GLuint shader = ORRERY_ES(glCreateShader)(GL_FRAGMENT_SHADER);
    CompileGlslShader(shader, GenerateFragmentShaderText(key));
    fragment = cache.fragmentShaders.emplace(key, shader).first;
  }
  auto* program = ORRERY_NEW(FixedFunctionProgram, kLabelDeviceObjects);
  if (program == nullptr) return nullptr;
  program->vertexShader = vertex->second;
  program->fragmentShader = fragment->second;
  std::fill(program->slotLocations, program->slotLocations + 16, -1);
  program->program = LinkFixedFunctionProgram(vertex->second, fragment->second, *program);
  // Linking made its program current (its samplers were set).
  currentProgram_ = program->program != 0 ? static_cast<int32_t>(program->program) : -1;
  // A program that failed to link is cached too, so later draws with the same key find it at once
  // instead of compiling, linking and logging again.
  cache.programs.emplace(key, program);
  return program;
}

FixedFunctionCacheSizes GetFixedFunctionCacheSizes() {
  const ProgramCache& cache = Cache();
  return {cache.programs.size(), cache.vertexShaders.size(), cache.fragmentShaders.size()};
}

// GL keeps a deleted shader alive while it is attached to a program, so flagging the shaders first
// is fine: they go away with the last program that holds them. Pointers obtained from
// GetFixedFunctionProgram are dangling after this call.
void ClearFixedFunctionCache() {
  ProgramCache& cache = Cache();
  for (auto& [key, shader] : cache.vertexShaders) ORRERY_ES(glDeleteShader)(shader);
  for (auto& [key, shader] : cache.fragmentShaders) ORRERY_ES(glDeleteShader)(shader);
  for (auto& [key, program] : cache.programs) {
    if (program->program != 0) ORRERY_ES(glDeleteProgram)(program->program);
    ORRERY_DELETE(program, kLabelDeviceObjects);
  }
  cache.programs.clear();
  cache.vertexShaders.clear();
  cache.fragmentShaders.clear();
}

// Skips the GL call when the program is already current. This relies on currentProgram_ matching
// GL, so code that calls glUseProgram directly must update or invalidate it; -1 matches no program
// in use and forces the next call through.
void Gles2RenderDevice::UseGlProgram(uint32_t program) {
  if (currentProgram_ == static_cast<int32_t>(program)) return;
  ORRERY_ES(glUseProgram)(program);
  currentProgram_ = static_cast<int32_t>(program);
}

// The per-unit settings live in units_, so they are copied into the state block before the key is
// built from it. The fog mode is passed beside the block, as it is kept in fog_.
FixedFunctionKey Gles2RenderDevice::BuildCurrentKey() {
  FixedFunctionStateBlock& s = state_;
  s.unitCount = unitsInUse_;
  for (int32_t i = 0; i < kGles2Units; ++i) {
    s.unitDimension[i] = units_[i].dimension;
    s.unitColourCombiner[i] = units_[i].colourCombiner;
    s.unitAlphaCombiner[i] = units_[i].alphaCombiner;
    s.unitTexGenMode[i] = units_[i].texGenMode;
  }
  FixedFunctionKey key;
  FixedFunctionKey::Init(key);
  BuildFixedFunctionKey(s, key, fog_.mode);
  return key;
}

// Gives the matrix that turns the unit's generated or supplied coordinates into texture
// coordinates, chosen by its generation mode. It reads worldView_ and world_, so UpdateWorldView
// has to run first.
void Gles2RenderDevice::TextureMatrixForUnit(int32_t unit, float out[16]) {
  const Gles2TextureUnit& u = units_[unit];
  switch (u.texGenMode) {
    case -1:
    case 0:
    case 2: std::memcpy(out, u.identity != 0 ? kIdentity : u.textureMatrix, sizeof(kIdentity)); return;
    case 3: Multiply(u.textureMatrix, worldView_, out); return;
    case 1: {
      float rotation[16];
      std::memcpy(rotation, worldView_, sizeof(rotation));
      // Clearing the translation leaves directions unaffected by where the object stands.
      rotation[12] = rotation[13] = rotation[14] = 0.0f;
      const float length = ColumnLength(worldView_);
      const float s = (length > 0.0f ? 1.0f / length : 1.0f) * kSphereScale;
      // Maps x and y from -1..1 to 0..1 and drops z. With a world-view scale of 2 the factor is
      // 1/2 * 0.5 = 0.25, so a unit normal along x becomes 2 * 0.25 + 0.5 = 1, and one against it
      // becomes 0.
      float scale[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, 0, 0, kSphereOffset, kSphereOffset, 0, 1};
      float scaled[16];
      Multiply(scale, rotation, scaled);
      Multiply(u.textureMatrix, scaled, out);
      return;
    }
    case 4:
    case 5: {
      std::memcpy(out, worldView_, sizeof(kIdentity));
      // Dividing by the world matrix's scale takes the object's uniform scaling out of the result.
      // A zero-length column would divide by zero, so the factor is then 1.
      const float length = ColumnLength(world_);
      const float s = length > 0.0f ? 1.0f / length : 1.0f;
      for (int32_t i = 0; i < 12; ++i) out[i] *= s;
      out[12] = out[13] = out[14] = 0.0f;
      return;
    }
    default:
      ReportErrorString(FormatString(names::kTexGenModeFormat, u.texGenMode), 0, __FILE__, __LINE__, kReportError);
      std::memcpy(out, kIdentity, sizeof(kIdentity));
      return;
  }
}

// Uploads the matrices and the scale vector that the program reads, computing a derived matrix
// only when its slot is present. The program must already be current, which
// SetFixedFunctionUniforms sees to.
void Gles2RenderDevice::UploadBuiltinSlots(const FixedFunctionProgram& program) {
  const int32_t* slot = program.slotLocations;
  float scaled[16];
  std::memcpy(scaled, worldView_, sizeof(scaled));
  const float* objectScale = GetBuiltinValues().inverseUniformScale;
  // In this mode the upper 3 x 3 is multiplied by the fourth scale value before normals use it. If
  // that part is 2R for a rotation R and the value is 0.5, scaled holds R, whose inverse transpose
  // is R again, so unit normals keep their length; from 2R itself it would be R/2.
  if (normalizationMode_ == 1) {
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t r = 0; r < 3; ++r) scaled[c * 4 + r] *= objectScale[3];
    }
  }
  auto upload = [](GLint location, const float* m) { ORRERY_ES(glUniformMatrix4fv)(location, 1, GL_FALSE, m); };
  if (slot[0] != -1) {
    float mvp[16];
    Multiply(projection_, worldView_, mvp);
    upload(slot[0], mvp);
  }
  if (slot[1] != -1) upload(slot[1], worldView_);
  if (slot[4] != -1 || slot[5] != -1) {
    Matrix4x4 m;
    Matrix4x4 t;
    if (slot[4] != -1) {
      std::memcpy(m.m, worldView_, sizeof(m.m));
      TransposeMatrix4x4(m, t);
      upload(slot[4], t.m);
    }
    if (slot[5] != -1) {
      std::memcpy(m.m, scaled, sizeof(m.m));
      Matrix4x4 inverse;
      // A singular matrix, such as one with a zero scale, has no inverse; the identity stands in
      // so that the uniform still gets defined values.
      if (!InvertMatrix4x4Full(m, inverse)) inverse.SetIdentity();
      TransposeMatrix4x4(inverse, t);
      upload(slot[5], t.m);
    }
  }
  if (slot[2] != -1) upload(slot[2], world_);
  if (slot[3] != -1) {
    Matrix4x4 m;
    Matrix4x4 inverse;
    std::memcpy(m.m, world_, sizeof(m.m));
    if (normalizationMode_ == 1) {
      for (int32_t c = 0; c < 3; ++c) {
        for (int32_t r = 0; r < 3; ++r) m.m[c * 4 + r] *= objectScale[3];
      }
    }
    if (!InvertMatrix4x4Full(m, inverse)) inverse.SetIdentity();
    upload(slot[3], inverse.m);
  }
  if (slot[14] != -1) {
    // glUniformMatrix3fv takes nine packed floats, so the fourth element of each column is left
    // out.
    const float m3[9] = {scaled[0], scaled[1], scaled[2], scaled[4], scaled[5], scaled[6], scaled[8], scaled[9], scaled[10]};
    ORRERY_ES(glUniformMatrix3fv)(slot[14], 1, GL_FALSE, m3);
  }
  if (slot[15] != -1) {
    switch (program.slotComponents) {
      case 1: ORRERY_ES(glUniform1fv)(slot[15], 1, objectScale); break;
      case 2: ORRERY_ES(glUniform2fv)(slot[15], 1, objectScale); break;
      case 3: ORRERY_ES(glUniform3fv)(slot[15], 1, objectScale); break;
      default: ORRERY_ES(glUniform4fv)(slot[15], 1, objectScale); break;
    }
  }
  for (int32_t i = 0; i < kGles2Units; ++i) {
    if (slot[6 + i] == -1) continue;
    float m[16];
    // Units beyond those in use still get a matrix if the program reads one, because a uniform
    // keeps its last value from draw to draw.
    if (i < unitsInUse_) {
      TextureMatrixForUnit(i, m);
    } else {
      std::memcpy(m, kIdentity, sizeof(m));
    }
    upload(slot[6 + i], m);
  }
}

// Makes the program current and uploads the built-in vectors recorded at link time. The values are
// read from the shared table as it is now, so PrepareDraw writes the device's state into that
// table first.
void Gles2RenderDevice::SetFixedFunctionUniforms(const FixedFunctionProgram& program, const MaterialPropertySheet*) {
  UseGlProgram(program.program);
  if (program.program == 0) return;
  // Every uniform of a generated program is a built-in value: the sheet
  // has nothing to add to them.
  const BuiltinShaderValues& values = GetBuiltinValues();
  for (int32_t i = 0; i < program.vectorCount; ++i) {
    const FixedFunctionProgram::VectorParam& p = program.vectors[i];
    const float* v = values.vectors[p.builtinIndex];
    switch (p.dimension) {
      case 1: ORRERY_ES(glUniform1fv)(p.location, 1, v); break;
      case 2: ORRERY_ES(glUniform2fv)(p.location, 1, v); break;
      case 3: ORRERY_ES(glUniform3fv)(p.location, 1, v); break;
      default: ORRERY_ES(glUniform4fv)(p.location, 1, v); break;
    }
  }
}

// Packs all fog modes into one vector: the two scaled densities, then the linear ramp as a slope
// and an offset. For start 10 and end 50 the slope is -1/40 = -0.025 and the offset 50/40 = 1.25,
// so distance 10 gives 1 and distance 50 gives 0.
void Gles2RenderDevice::GetFogUniformValues(float color[4], float params[4]) const {
  std::memcpy(color, fog_.color, 4 * sizeof(float));
  float s = 0.0f;
  float t = 0.0f;
  if (fog_.mode == 1) {
    const float d = fog_.end - fog_.start;
    // When start and end nearly coincide the ramp would divide by almost zero; slope and offset
    // then stay 0.
    if (std::fabs(d) > kFogEpsilon) {
      s = -1.0f / d;
      t = fog_.end / d;
    }
  }
  params[0] = fog_.density * kFogConstantExp;
  params[1] = fog_.density * kFogConstantExp2;
  params[2] = s;
  params[3] = t;
}

// Runs before a draw. Both paths read the world-view matrix, so it is updated first; a bound GLSL
// program then takes over, and otherwise the device's state goes into the built-in table, the key
// picks a program and the uniforms are uploaded. The table has to be filled before
// SetFixedFunctionUniforms reads it.
void Gles2RenderDevice::PrepareDraw(bool) {
  UpdateWorldView();
  if (glslProgram_ != nullptr) {
    PrepareGlslDraw();
    return;
  }
  BuiltinShaderValues& values = GetBuiltinValues();
  if (state_.lighting) {
    for (int32_t i = 0; i < 4; ++i) std::memcpy(values.vectors[110 + i], material_[i], 4 * sizeof(float));
    std::fill(values.vectors[114], values.vectors[114] + 4, materialShininess_);
  }
  if (fog_.mode > 0) GetFogUniformValues(values.vectors[116], values.vectors[117]);
  std::fill(values.vectors[115], values.vectors[115] + 4, alphaReference_);
  std::memcpy(values.vectors[101], constantColor_, 4 * sizeof(float));
  // Units 0-7 fill entries 102-109, right below the material colours that start at 110; the bound
  // on the unit number keeps a larger count from overwriting those.
  for (int32_t i = 0; i < unitsInUse_ && i < kGles2Units; ++i) {
    std::memcpy(values.vectors[102 + i], units_[i].constantColour, 4 * sizeof(float));
  }
  const FixedFunctionKey key = BuildCurrentKey();
  FixedFunctionProgram* program = GetFixedFunctionProgram(key);
  if (program == nullptr) return;
  // Generated programs declare no per-object values.
  pendingValues_.Clear();
  SetFixedFunctionUniforms(*program, nullptr);
  // Nothing more can be uploaded without a linked program, since glUniform calls need a current
  // one.
  if (program->program == 0) return;
  UploadBuiltinSlots(*program);
}

GpuProgram* Gles2RenderDevice::CreateGpuProgram(ProgramVariant* owner, const LabeledString& text,
                                                ShaderCompileErrorList* errors) {
  // Only texts with the tag of this device's linked programs are handled here; the base class
  // takes the others. The tag is cut off because the program's constructor expects the text after
  // it.
  const GpuProgramTag* tag = FindGpuProgramTag(text.CStr());
  if (tag == nullptr || tag->role != GpuProgramTagRole::kGles2Linked) {
    return RenderDevice::CreateGpuProgram(owner, text, errors);
  }
  const LabeledString body(text.View().substr(std::strlen(tag->text)));
  return new Gles2GlslProgram(owner, body, errors);
}

namespace {

// Returns null unless the program can really draw. The kind is a general one for linked programs,
// so the cast, not the kind, settles the type, and an object whose base program did not link is
// refused as well.
Gles2GlslProgram* AsGlslProgram(GpuProgram* program) {
  if (program == nullptr || program->kind != kGles2GlslProgramKind || program->failed != 0) return nullptr;
  auto* glsl = dynamic_cast<Gles2GlslProgram*>(program);
  return glsl != nullptr && glsl->HasBaseProgram() ? glsl : nullptr;
}

}  // namespace

void Gles2RenderDevice::SetResolvedGpuPrograms(GpuProgram* const programs[kProgramStageCount],
                                               void* const values[kProgramStageCount]) {
  // The vertex stage's program holds both stages.
  constexpr int32_t kVertexStage = 1;
  // Set before anything can return early, so a null or unusable program leaves the device on the
  // fixed-function path.
  glslProgram_ = AsGlslProgram(programs[kVertexStage]);
  glslMode_ = 0;
  if (glslProgram_ == nullptr) return;
  const int32_t fogMode = std::clamp(GetFogMode(), 0, kGpuProgramVariantCount - 1);
  GpuProgramParamLayout* layout = glslProgram_->GetParamLayout(fogMode);
  if (layout == nullptr) return;
  // Apply may fall back to the base program, so the mode it returns is kept rather than the one
  // asked for: PrepareGlslDraw must pair the GL program with the layout of the same mode.
  glslMode_ = glslProgram_->Apply(*this, *layout, static_cast<const uint8_t*>(values[kVertexStage]), fogMode);
}

// Readies the layout of one fog mode for lookups. The variant is made, or replaced by a copy of
// the base layout, before BuildLookup, because the lookup has to cover the final parameters.
void Gles2RenderDevice::PrepareGpuProgramLayout(GpuProgram* program, int32_t variant) {
  Gles2GlslProgram* glsl = AsGlslProgram(program);
  if (glsl == nullptr || variant < 0 || variant >= kGpuProgramVariantCount) {
    if (program != nullptr && program->GetParamLayout(variant) != nullptr) program->GetParamLayout(variant)->BuildLookup();
    return;
  }
  GpuProgramParamLayout* layout = glsl->GetParamLayout(variant);
  // A fog variant that cannot be made draws with the base program, and so
  // with the base program's layout.
  if (variant > 0 && glsl->EnsureFogVariant(variant) == 0) *layout = *glsl->GetParamLayout(0);
  layout->BuildLookup();
}

// Compares the pointer without following it. Dropping the reference sends the next PrepareDraw
// down the fixed-function path instead of through a program that is no longer there.
void Gles2RenderDevice::ForgetGlslProgram(const GpuProgram* program) {
  if (glslProgram_ == program) {
    glslProgram_ = nullptr;
    glslMode_ = 0;
  }
}

// Holds per-object values for the draw that follows; the draw paths clear them after use, so they
// do not carry over to the next object.
void Gles2RenderDevice::SetPropertyOverrides(const PropertyValueBlock* block) {
  if (block == nullptr) {
    pendingValues_.Clear();
  } else {
    pendingValues_.CopyFrom(*block);
  }
}

// Uploads the built-in matrices that the program declares, then the per-object values. The entries
// are numbered differently from the slots in UploadBuiltinSlots: here 2 is the view matrix and 7
// the world matrix, while there 2 is the world matrix.
void Gles2RenderDevice::PrepareGlslDraw() {
  UseGlProgram(glslProgram_->GetGlProgram(glslMode_));
  GpuProgramParamLayout* layout = glslProgram_->GetParamLayout(glslMode_);
  if (layout == nullptr) return;
  const BuiltinParamBinding* entries = layout->GetBuiltinBindings().entries;
  auto upload = [](const BuiltinParamBinding& entry, const float* m) {
    // A negative index means the program does not have this uniform. Entries that need a product
    // or an inverse are tested before the call as well, to save the arithmetic.
    if (entry.registerIndex < 0) return;
    if (entry.rows == 3) {
      const float upper[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
      ORRERY_ES(glUniformMatrix3fv)(entry.registerIndex, 1, GL_FALSE, upper);
    } else {
      ORRERY_ES(glUniformMatrix4fv)(entry.registerIndex, 1, GL_FALSE, m);
    }
  };
  const float* view = StoredViewMatrix();
  float product[16];
  if (entries[0].registerIndex >= 0) {
    Multiply(projection_, worldView_, product);
    upload(entries[0], product);
  }
  upload(entries[1], worldView_);
  upload(entries[2], view);
  upload(entries[3], projection_);
  if (entries[4].registerIndex >= 0) {
    Multiply(projection_, view, product);
    upload(entries[4], product);
  }
  Matrix4x4 m;
  Matrix4x4 t;
  Matrix4x4 inverse;
  if (entries[5].registerIndex >= 0) {
    std::memcpy(m.m, worldView_, sizeof(m.m));
    TransposeMatrix4x4(m, t);
    upload(entries[5], t.m);
  }
  if (entries[6].registerIndex >= 0) {
    std::memcpy(m.m, worldView_, sizeof(m.m));
    if (!InvertMatrix4x4Full(m, inverse)) inverse.SetIdentity();
    TransposeMatrix4x4(inverse, t);
    upload(entries[6], t.m);
  }
  upload(entries[7], world_);
  if (entries[8].registerIndex >= 0) {
    std::memcpy(m.m, world_, sizeof(m.m));
    if (!InvertMatrix4x4Full(m, inverse)) inverse.SetIdentity();
    upload(entries[8], inverse.m);
  }
  for (int32_t unit = 0; unit < 6; ++unit) {
    const BuiltinParamBinding& entry = entries[9 + unit];
    if (entry.registerIndex < 0) continue;
    float texture[16];
    if (unit < unitsInUse_) {
      TextureMatrixForUnit(unit, texture);
    } else {
      std::memcpy(texture, kIdentity, sizeof(texture));
    }
    upload(entry, texture);
  }
  const BuiltinParamBinding& scale = entries[kBuiltinVectorParamSlot];
  if (scale.registerIndex >= 0) {
    const float* value = GetBuiltinValues().inverseUniformScale;
    switch (scale.rows) {
      case 1: ORRERY_ES(glUniform1fv)(scale.registerIndex, 1, value); break;
      case 2: ORRERY_ES(glUniform2fv)(scale.registerIndex, 1, value); break;
      case 3: ORRERY_ES(glUniform3fv)(scale.registerIndex, 1, value); break;
      default: ORRERY_ES(glUniform4fv)(scale.registerIndex, 1, value); break;
    }
  }
  // Per-object values reach only parameters of the same shape: a matrix
  // entry a matrix parameter, a vector entry a vector of its width or
  // narrower.
  const uint32_t count = pendingValues_.GetEntryCount();
  // The lookup is needed only to find parameters by id, so draws without per-object values do not
  // ask for it.
  if (count > 0) layout->EnsureLookup();
  for (uint32_t i = 0; i < count; ++i) {
    const PropertyValueEntry& entry = pendingValues_.GetEntry(i);
    const GpuValueParam* param = layout->FindValueParam(entry.id);
    if (param == nullptr) continue;
    const float* values = pendingValues_.GetValues(entry);
    // Runs after the built-in uploads, so a per-object value wins if both reach the same uniform.
    // Entries whose shape does not fit the parameter are passed over.
    if (entry.rows == 4 && entry.columns == 4 && param->rows != 1) {
      if (param->rows == 3) {
        const float upper[9] = {values[0], values[1], values[2], values[4], values[5], values[6], values[8], values[9], values[10]};
        ORRERY_ES(glUniformMatrix3fv)(param->registerIndex, 1, GL_FALSE, upper);
      } else {
        ORRERY_ES(glUniformMatrix4fv)(param->registerIndex, 1, GL_FALSE, values);
      }
    } else if (entry.rows == 1 && param->rows == 1) {
      // The unused components are zero, so a single float 0.5 given to a three-component parameter
      // uploads (0.5, 0, 0).
      float vector[4] = {values[0], 0.0f, 0.0f, 0.0f};
      if (entry.columns == 4) std::memcpy(vector, values, sizeof(vector));
      switch (param->columns) {
        case 1: ORRERY_ES(glUniform1fv)(param->registerIndex, 1, vector); break;
        case 2: ORRERY_ES(glUniform2fv)(param->registerIndex, 1, vector); break;
        case 3: ORRERY_ES(glUniform3fv)(param->registerIndex, 1, vector); break;
        default: ORRERY_ES(glUniform4fv)(param->registerIndex, 1, vector); break;
      }
    }
  }
  pendingValues_.Clear();
}

// Releases the vertex buffers, reloads the graphics resources and empties the program cache, which
// fills again as draws ask for programs. The cached state is forgotten last, since the steps
// before it delete or replace GL objects that it may still name.
bool Gles2RenderDevice::HandleDeviceLoss() {
  ReleaseVertexBufferResources();
  ReloadGraphicsResources(kReloadReleaseRenderTargets | kReloadShaders | kReloadTextures);
  ClearFixedFunctionCache();
  framebuffer_ = 0;
  ForgetCachedState();
  return true;
}

}  // namespace orrery
