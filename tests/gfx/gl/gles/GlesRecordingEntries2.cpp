// The recording table's entries of the functions only OpenGL ES 2 has:
// shaders and programs (a program reports the uniforms its shaders
// declare), vertex attributes, uniforms, core framebuffer objects.
#include <GLES2/gl2.h>

#include <cstring>
#include <sstream>

#include "gfx/gl/gles/GlesRecordingTable.h"

namespace orrery {

namespace {

// Dereferences the current recording without a check, so these entries may run only while a
// GlesRecordingTable is alive.
GlesRecording& R() { return *CurrentGlesRecording(); }
void Add(const char* name, std::initializer_list<GlesArg> args) { R().calls.push_back(GlesCall(name, args)); }
// Shaders, programs, framebuffers and renderbuffers draw from the same counter as the textures and
// buffers of the main table, so a name in the log belongs to one object whatever its kind.
GLuint Next() { return R().nextName++; }

// The result 0 doubles as "not a type", which is how R_glLinkProgram tells type words from
// qualifiers and names. A type missing here, such as int, is reported as 0.
uint32_t TypeOf(const std::string& word) {
  if (word == "float") return GL_FLOAT;
  if (word == "vec2") return GL_FLOAT_VEC2;
  if (word == "vec3") return GL_FLOAT_VEC3;
  if (word == "vec4") return GL_FLOAT_VEC4;
  if (word == "mat3") return GL_FLOAT_MAT3;
  if (word == "mat4") return GL_FLOAT_MAT4;
  if (word == "sampler2D") return GL_SAMPLER_2D;
  if (word == "samplerCube") return GL_SAMPLER_CUBE;
  return 0;
}

void R_glBlendFuncSeparate(GLenum a, GLenum b, GLenum c, GLenum d) { Add("glBlendFuncSeparate", {a, b, c, d}); }
void R_glBlendEquationSeparate(GLenum a, GLenum b) { Add("glBlendEquationSeparate", {a, b}); }
void R_glStencilFuncSeparate(GLenum f, GLenum func, GLint ref, GLuint mask) {
  Add("glStencilFuncSeparate", {f, func, ref, mask});
}
void R_glStencilOpSeparate(GLenum f, GLenum a, GLenum b, GLenum c) { Add("glStencilOpSeparate", {f, a, b, c}); }
void R_glBufferSubData(GLenum t, GLintptr offset, GLsizeiptr size, const void*) {
  // Logs where and how much is written, but not the data; offset and size are narrowed to 32 bits.
  Add("glBufferSubData", {t, static_cast<unsigned>(offset), static_cast<unsigned>(size)});
}
GLuint R_glCreateShader(GLenum type) {
  const GLuint name = Next();
  Add("glCreateShader", {type});
  return name;
}
void R_glShaderSource(GLuint shader, GLsizei, const GLchar* const* text, const GLint*) {
  // Keeps the first string alone and ignores the lengths, so the whole source must come as one
  // null-terminated string. R_glLinkProgram reads it later.
  R().shaderSources[shader] = text[0];
  Add("glShaderSource", {shader});
}
void R_glCompileShader(GLuint shader) { Add("glCompileShader", {shader}); }
// Queries like this one are not logged. Setting failCompile makes each compile report failure; any
// other name asked for, such as the log length, gives 0.
void R_glGetShaderiv(GLuint, GLenum name, GLint* out) {
  *out = name == GL_COMPILE_STATUS ? (R().failCompile ? 0 : 1) : 0;
}
void R_glGetShaderInfoLog(GLuint, GLsizei size, GLsizei* length, GLchar* log) {
  const char* text = R().failCompile ? "0:1(1): error: recorded failure" : "";
  std::strncpy(log, text, static_cast<size_t>(size));
  if (length != nullptr) *length = static_cast<GLsizei>(std::strlen(log));
}
void R_glDeleteShader(GLuint shader) { Add("glDeleteShader", {shader}); }
GLuint R_glCreateProgram() {
  const GLuint name = Next();
  Add("glCreateProgram", {});
  return name;
}
void R_glAttachShader(GLuint program, GLuint shader) {
  // The order of attaching matters: R_glLinkProgram lists the uniforms of the first attached
  // shader first, and that order decides their locations.
  R().programShaders[program].push_back(shader);
  Add("glAttachShader", {program, shader});
}
// The attribute's name is dropped from the log, so a test sees just the program and the index.
void R_glBindAttribLocation(GLuint program, GLuint index, const GLchar*) {
  Add("glBindAttribLocation", {program, index});
}
// Finds the uniforms by reading the attached sources line by line. A declaration counts when its
// line starts with the word uniform, so it must stand on one line with one name. Declared uniforms
// are listed even if the shader never uses them, where a real driver may drop them.
void R_glLinkProgram(GLuint program) {
  Add("glLinkProgram", {program});
  auto& uniforms = R().programUniforms[program];
  // Linking again starts from an empty list, so uniforms of an earlier source do not stay behind.
  uniforms.clear();
  for (GLuint shader : R().programShaders[program]) {
    std::istringstream lines(R().shaderSources[shader]);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string first;
      words >> first;
      if (first != "uniform") continue;
      std::string word;
      std::string type;
      std::string name;
      while (words >> word) {
        // The last known type word and the last word of the line win. For "uniform mediump vec4
        // tint;" mediump is no type, vec4 becomes the type and "tint;" the name, which then loses
        // its semicolon.
        if (TypeOf(word) != 0) type = word;
        name = word;
      }
      if (!name.empty() && name.back() == ';') name.pop_back();
      bool seen = false;
      // A uniform declared in both the vertex and the fragment shader is one uniform of the
      // program, so it is listed once with the type seen first.
      for (const auto& u : uniforms) seen = seen || u.name == name;
      if (!seen) uniforms.push_back({name, TypeOf(type)});
    }
  }
}
// Answers two names, link status and uniform count; for others the caller's value stays as it was.
// The failCompile switch fails links as well as compiles.
void R_glGetProgramiv(GLuint program, GLenum name, GLint* out) {
  if (name == GL_LINK_STATUS) *out = R().failCompile ? 0 : 1;
  if (name == GL_ACTIVE_UNIFORMS) *out = static_cast<GLint>(R().programUniforms[program].size());
}
void R_glGetProgramInfoLog(GLuint, GLsizei size, GLsizei* length, GLchar* log) {
  std::strncpy(log, R().failCompile ? "recorded link failure" : "", static_cast<size_t>(size));
  if (length != nullptr) *length = static_cast<GLsizei>(std::strlen(log));
}
void R_glDeleteProgram(GLuint program) { Add("glDeleteProgram", {program}); }
void R_glUseProgram(GLuint program) { Add("glUseProgram", {program}); }
// Locations: program x 256 + the uniform's place + 1; -1 for names the
// program does not declare.
GLint R_glGetUniformLocation(GLuint program, const GLchar* name) {
  const auto& uniforms = R().programUniforms[program];
  for (size_t i = 0; i < uniforms.size(); ++i) {
    // For program 3 the second uniform (i = 1) gets 3 x 256 + 1 + 1 = 770, so the location in a
    // recorded glUniform call tells both the program and the uniform.
    if (uniforms[i].name == name) return static_cast<GLint>(program * 256 + i + 1);
  }
  return -1;
}
void R_glGetActiveUniform(GLuint program, GLuint index, GLsizei size, GLsizei* length, GLint* count, GLenum* type,
                          GLchar* name) {
  const auto& uniforms = R().programUniforms[program];
  // An index past the end leaves all the outputs untouched. Valid indices follow the same order as
  // the locations.
  if (index >= uniforms.size()) return;
  std::strncpy(name, uniforms[index].name.c_str(), static_cast<size_t>(size));
  if (length != nullptr) *length = static_cast<GLsizei>(std::strlen(name));
  *count = 1;
  *type = uniforms[index].type;
}
// Programs of the recording have no active attributes and keep no source.
void R_glGetActiveAttrib(GLuint, GLuint, GLsizei size, GLsizei* length, GLint* count, GLenum* type, GLchar* name) {
  if (size > 0) name[0] = '\0';
  if (length != nullptr) *length = 0;
  *count = 0;
  *type = 0;
}
// Agrees with R_glGetActiveAttrib: -1 is OpenGL's answer for an attribute that is not active.
GLint R_glGetAttribLocation(GLuint, const GLchar*) { return -1; }
void R_glGetShaderSource(GLuint, GLsizei size, GLsizei* length, GLchar* source) {
  if (size > 0) source[0] = '\0';
  if (length != nullptr) *length = 0;
}
void R_glUniform1i(GLint location, GLint value) { Add("glUniform1i", {location, value}); }
// For the array forms the count is dropped and the first element alone is logged, so a test cannot
// see later elements of an array upload.
void R_glUniform1fv(GLint location, GLsizei, const GLfloat* v) { Add("glUniform1fv", {location, v[0]}); }
void R_glUniform2fv(GLint location, GLsizei, const GLfloat* v) { Add("glUniform2fv", {location, v[0], v[1]}); }
void R_glUniform3fv(GLint location, GLsizei, const GLfloat* v) { Add("glUniform3fv", {location, v[0], v[1], v[2]}); }
void R_glUniform4fv(GLint location, GLsizei, const GLfloat* v) {
  Add("glUniform4fv", {location, v[0], v[1], v[2], v[3]});
}
void R_glUniformMatrix3fv(GLint location, GLsizei, GLboolean, const GLfloat* m) {
  // Logs the diagonal alone, enough to tell scales apart but not rotations with the same diagonal.
  Add("glUniformMatrix3fv", {location, m[0], m[4], m[8]});
}
void R_glUniformMatrix4fv(GLint location, GLsizei, GLboolean, const GLfloat* m) {
  // The diagonal and the translation (elements 12 to 14), the same six numbers R_glLoadMatrixf
  // logs, so both devices' matrices can be compared in one form.
  Add("glUniformMatrix4fv", {location, m[0], m[5], m[10], m[12], m[13], m[14]});
}
void R_glEnableVertexAttribArray(GLuint index) { Add("glEnableVertexAttribArray", {index}); }
void R_glDisableVertexAttribArray(GLuint index) { Add("glDisableVertexAttribArray", {index}); }
void R_glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                             const void* pointer) {
  // The pointer is logged as a number because with a buffer bound it is a byte offset, for example
  // 24. A client memory address would be cut to 32 bits and change between runs.
  Add("glVertexAttribPointer",
      {index, size, type, normalized, stride, static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer))});
}
void R_glGenFramebuffers(GLsizei n, GLuint* out) {
  for (GLsizei i = 0; i < n; ++i) out[i] = Next();
  Add("glGenFramebuffers", {n});
}
void R_glBindFramebuffer(GLenum t, GLuint n) { Add("glBindFramebuffer", {t, n}); }
// Logs the count and the first name, so n must be at least 1.
void R_glDeleteFramebuffers(GLsizei n, const GLuint* names) { Add("glDeleteFramebuffers", {n, names[0]}); }
void R_glFramebufferTexture2D(GLenum t, GLenum a, GLenum tt, GLuint n, GLint level) {
  Add("glFramebufferTexture2D", {t, a, tt, n, level});
}
void R_glFramebufferRenderbuffer(GLenum t, GLenum a, GLenum rt, GLuint n) {
  Add("glFramebufferRenderbuffer", {t, a, rt, n});
}
GLenum R_glCheckFramebufferStatus(GLenum t) {
  Add("glCheckFramebufferStatus", {t});
  // Works as a queue of scripted answers: each check takes the front one, and once none is left
  // the framebuffer is complete. With one failing status queued, the first check fails and a retry
  // succeeds.
  auto& statuses = R().framebufferStatuses;
  if (statuses.empty()) return GL_FRAMEBUFFER_COMPLETE;
  const GLenum status = statuses.front();
  statuses.erase(statuses.begin());
  return status;
}
void R_glGenRenderbuffers(GLsizei n, GLuint* out) {
  for (GLsizei i = 0; i < n; ++i) out[i] = Next();
  Add("glGenRenderbuffers", {n});
}
void R_glBindRenderbuffer(GLenum t, GLuint n) { Add("glBindRenderbuffer", {t, n}); }
void R_glDeleteRenderbuffers(GLsizei n, const GLuint* names) { Add("glDeleteRenderbuffers", {n, names[0]}); }
void R_glRenderbufferStorage(GLenum t, GLenum f, GLsizei w, GLsizei h) { Add("glRenderbufferStorage", {t, f, w, h}); }
void R_glGenerateMipmap(GLenum t) { Add("glGenerateMipmap", {t}); }

}  // namespace

// Adds to the table it is given and clears nothing, so it has to run after the table was reset, as
// the GlesRecordingTable constructor does.
void FillGles2RecordingEntries(GlEntryPointTable& table) {
// Pairs the slot kGles_name with the function R_name, so a missing one of either fails to compile.
// The cast hides the signature from the compiler, so each entry must match its OpenGL prototype
// exactly.
#define FILL(name) table.slots[kGles_##name] = reinterpret_cast<void*>(&R_##name);
  FILL(glBlendFuncSeparate) FILL(glBlendEquationSeparate) FILL(glStencilFuncSeparate) FILL(glStencilOpSeparate)
  FILL(glBufferSubData) FILL(glCreateShader) FILL(glShaderSource) FILL(glCompileShader) FILL(glGetShaderiv)
  FILL(glGetShaderInfoLog) FILL(glDeleteShader) FILL(glCreateProgram) FILL(glAttachShader) FILL(glBindAttribLocation)
  FILL(glLinkProgram) FILL(glGetProgramiv) FILL(glGetProgramInfoLog) FILL(glDeleteProgram) FILL(glUseProgram)
  FILL(glGetUniformLocation) FILL(glGetActiveUniform) FILL(glGetActiveAttrib) FILL(glGetAttribLocation)
  FILL(glGetShaderSource) FILL(glUniform1i) FILL(glUniform1fv) FILL(glUniform2fv)
  FILL(glUniform3fv) FILL(glUniform4fv) FILL(glUniformMatrix3fv) FILL(glUniformMatrix4fv)
  FILL(glEnableVertexAttribArray) FILL(glDisableVertexAttribArray) FILL(glVertexAttribPointer)
  FILL(glGenFramebuffers) FILL(glBindFramebuffer) FILL(glDeleteFramebuffers) FILL(glFramebufferTexture2D)
  FILL(glFramebufferRenderbuffer) FILL(glCheckFramebufferStatus) FILL(glGenRenderbuffers) FILL(glBindRenderbuffer)
  FILL(glDeleteRenderbuffers) FILL(glRenderbufferStorage) FILL(glGenerateMipmap)
#undef FILL
}

}  // namespace orrery
