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
#include "gfx/gl/gles2/Gles2Names.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/gles2/Gles2VertexBuffers.h"
#include "render/device/BuiltinNameTables.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace names = gles2_names;

namespace {

struct ProgramCache {
  std::map<FixedFunctionKey, FixedFunctionProgram*, FixedFunctionKeyLess> programs;
  std::map<FixedFunctionKey, GLuint, VertexKeyLess> vertexShaders;
  std::map<FixedFunctionKey, GLuint, FragmentKeyLess> fragmentShaders;
};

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
  ORRERY_ES(glGetShaderInfoLog)(shader, sizeof(log) - 1, &length, log);
  if (log[0] != '\0') {
    LogPrintf("%s\n", names::kCompileFailedHeading);
    size_t start = 0;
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

constexpr float kFogConstantExp = 1.4426950408889634f;     // 1 / ln 2
constexpr float kFogConstantExp2 = 1.2011224087864498f;    // sqrt(1 / ln 2)
constexpr float kFogEpsilon = 1.0e-6f;
constexpr float kSphereScale = 0.5f;
constexpr float kSphereOffset = 0.5f;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void Multiply(const float a[16], const float b[16], float out[16]) {
  Matrix4x4 x;
  Matrix4x4 y;
  Matrix4x4 r;
  std::memcpy(x.m, a, sizeof(x.m));
  std::memcpy(y.m, b, sizeof(y.m));
  MultiplyMatrix4x4(x, y, r);
  std::memcpy(out, r.m, sizeof(r.m));
}

float ColumnLength(const float m[16]) { return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]); }

}  // namespace

GLuint LinkFixedFunctionProgram(GLuint vertexShader, GLuint fragmentShader, FixedFunctionProgram& program) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasGlsl == 0) return 0;
  const GLuint name = ORRERY_ES(glCreateProgram)();
  for (int32_t i = 0; i < names::kAttributeCount; ++i) {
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
  ORRERY_ES(glUseProgram)(name);
  for (int32_t unit = 0; unit < kGles2Units; ++unit) {
    const std::string sampler = names::kSamplerPrefix + std::to_string(unit);
    const GLint location = ORRERY_ES(glGetUniformLocation)(name, sampler.c_str());
    if (location != -1) ORRERY_ES(glUniform1i)(location, unit);
  }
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
      case GL_FLOAT_MAT4: dimension = 16; break;
      default: continue;
    }
    bool slot = false;
    for (int32_t s = 0; s < names::kMatrixSlotCount; ++s) {
      if (std::strcmp(uniform, names::kMatrixSlotNames[s]) == 0) {
        program.slotLocations[s] = location;
        if (s == 15) program.slotComponents = std::min(dimension, 4);
        slot = true;
      }
    }
    int32_t index = -1;
    if (!slot && dimension <= 4 && FindBuiltinVector(uniform, &index) && program.vectorCount < 64) {
      program.vectors[program.vectorCount++] = {location, dimension, index};
    }
  }
  return name;
}

FixedFunctionProgram* Gles2RenderDevice::GetFixedFunctionProgram(const FixedFunctionKey& key) {
  ProgramCache& cache = Cache();
  auto found = cache.programs.find(key);
  if (found != cache.programs.end()) return found->second;
  auto vertex = cache.vertexShaders.find(key);
  if (vertex == cache.vertexShaders.end()) {
    const GLuint shader = ORRERY_ES(glCreateShader)(GL_VERTEX_SHADER);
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
  cache.programs.emplace(key, program);
  return program;
}

FixedFunctionCacheSizes GetFixedFunctionCacheSizes() {
  const ProgramCache& cache = Cache();
  return {cache.programs.size(), cache.vertexShaders.size(), cache.fragmentShaders.size()};
}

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

void Gles2RenderDevice::UseGlProgram(uint32_t program) {
  if (currentProgram_ == static_cast<int32_t>(program)) return;
  ORRERY_ES(glUseProgram)(program);
  currentProgram_ = static_cast<int32_t>(program);
}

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
      rotation[12] = rotation[13] = rotation[14] = 0.0f;
      const float length = ColumnLength(worldView_);
      const float s = (length > 0.0f ? 1.0f / length : 1.0f) * kSphereScale;
      float scale[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, 0, 0, kSphereOffset, kSphereOffset, 0, 1};
      float scaled[16];
      Multiply(scale, rotation, scaled);
      Multiply(u.textureMatrix, scaled, out);
      return;
    }
    case 4:
    case 5: {
      std::memcpy(out, worldView_, sizeof(kIdentity));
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

void Gles2RenderDevice::UploadBuiltinSlots(const FixedFunctionProgram& program) {
  const int32_t* slot = program.slotLocations;
  float scaled[16];
  std::memcpy(scaled, worldView_, sizeof(scaled));
  const float* objectScale = GetBuiltinValues().inverseUniformScale;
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
    if (i < unitsInUse_) {
      TextureMatrixForUnit(i, m);
    } else {
      std::memcpy(m, kIdentity, sizeof(m));
    }
    upload(slot[6 + i], m);
  }
}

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

void Gles2RenderDevice::PrepareDraw(bool) {
  UpdateWorldView();
  BuiltinShaderValues& values = GetBuiltinValues();
  if (state_.lighting) {
    for (int32_t i = 0; i < 4; ++i) std::memcpy(values.vectors[110 + i], material_[i], 4 * sizeof(float));
    std::fill(values.vectors[114], values.vectors[114] + 4, materialShininess_);
  }
  if (fog_.mode > 0) {
    std::memcpy(values.vectors[116], fog_.color, 4 * sizeof(float));
    float s = 0.0f;
    float t = 0.0f;
    if (fog_.mode == 1) {
      const float d = fog_.end - fog_.start;
      if (std::fabs(d) > kFogEpsilon) {
        s = -1.0f / d;
        t = fog_.end / d;
      }
    }
    values.vectors[117][0] = fog_.density * kFogConstantExp;
    values.vectors[117][1] = fog_.density * kFogConstantExp2;
    values.vectors[117][2] = s;
    values.vectors[117][3] = t;
  }
  std::fill(values.vectors[115], values.vectors[115] + 4, alphaReference_);
  std::memcpy(values.vectors[101], constantColor_, 4 * sizeof(float));
  for (int32_t i = 0; i < unitsInUse_ && i < kGles2Units; ++i) {
    std::memcpy(values.vectors[102 + i], units_[i].constantColour, 4 * sizeof(float));
  }
  const FixedFunctionKey key = BuildCurrentKey();
  FixedFunctionProgram* program = GetFixedFunctionProgram(key);
  if (program == nullptr) return;
  SetFixedFunctionUniforms(*program, nullptr);
  if (program->program == 0) return;
  UploadBuiltinSlots(*program);
}

bool Gles2RenderDevice::HandleDeviceLoss() {
  ReleaseVertexBufferResources();
  ReloadGraphicsResources(kReloadReleaseRenderTargets | kReloadShaders | kReloadTextures);
  ClearFixedFunctionCache();
  framebuffer_ = 0;
  ForgetCachedState();
  return true;
}

}  // namespace orrery
