/*
 * Stands in for the EGL and OpenGL ES libraries: the entry table is filled with functions that
 * write each call as text into a recording and return made-up results. GlesRecordingTable saves
 * the real table, installs these entries together with those of FillGles2RecordingEntries, and
 * puts the old table back when it is destroyed. Tests steer the answers through fields of the
 * recording, such as failEglStep or integers, then read the calls with Take or Named. The entries
 * find the recording through one global pointer, so one table should be alive at a time.
 */
#include "gfx/gl/gles/GlesRecordingTable.h"

#include <cstdio>
#include <cstring>

#include "gfx/gl/gles/EglWindowContext.h"
#include "gfx/gl/gles/GlesCalls.h"

namespace orrery {

namespace {

// Set by the GlesRecordingTable constructor and null once that table is destroyed. The recording
// belongs to the table, not to this pointer.
GlesRecording* gRecording = nullptr;

void Add(const char* name, std::initializer_list<GlesArg> args) {
  // Without a recording the call is dropped. Many entries below also read gRecording directly and
  // need it to be set.
  if (gRecording != nullptr) gRecording->calls.push_back(GlesCall(name, args));
}

// Logs 1 for a pointer and 0 for null instead of the address, so the log is the same on each run.
GlesArg Ptr(const void* pointer) { return GlesArg(static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer) != 0)); }

// Names go up by one per object across all kinds. Without a recording each object gets the name 1.
uint32_t NextName() { return gRecording != nullptr ? gRecording->nextName++ : 1; }

// EGL
EGLint R_eglGetError() { return EGL_SUCCESS; }
// The first of the numbered steps that failEglStep can break: 1 display, 2 initialize, 3 config, 4
// surface, 5 context, 6 make current. The failing call is still logged. The handles 0x10 to 0x40
// are never dereferenced here; they just have to differ from null.
EGLDisplay R_eglGetDisplay(EGLNativeDisplayType) {
  Add("eglGetDisplay", {});
  return gRecording->failEglStep == 1 ? EGL_NO_DISPLAY : reinterpret_cast<EGLDisplay>(0x10);
}
// Fails at the same step as eglGetDisplay, so a test of step 1 works whichever way the display is
// asked for.
EGLDisplay R_eglGetPlatformDisplay(EGLenum platform, void*, const EGLAttrib*) {
  Add("eglGetPlatformDisplay", {platform});
  return gRecording->failEglStep == 1 ? EGL_NO_DISPLAY : reinterpret_cast<EGLDisplay>(0x10);
}
EGLBoolean R_eglInitialize(EGLDisplay, EGLint* major, EGLint* minor) {
  Add("eglInitialize", {});
  // The version 1.5 is written even when step 2 is set to fail.
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 5;
  return gRecording->failEglStep == 2 ? EGL_FALSE : EGL_TRUE;
}
EGLBoolean R_eglTerminate(EGLDisplay) {
  Add("eglTerminate", {});
  return EGL_TRUE;
}
EGLBoolean R_eglChooseConfig(EGLDisplay, const EGLint* attributes, EGLConfig* config, EGLint, EGLint* count) {
  // The renderable type asked for.
  EGLint renderable = 0;
  // Walks key and value pairs, so EGL_NONE must stand in a key position. If the key occurs twice
  // the last value counts; if it is absent, 0 is logged.
  for (const EGLint* a = attributes; a != nullptr && *a != EGL_NONE; a += 2) {
    if (a[0] == EGL_RENDERABLE_TYPE) renderable = a[1];
  }
  Add("eglChooseConfig", {renderable});
  // On failure neither the config nor the count is written. On success one config is reported,
  // whatever the array size asked for.
  if (gRecording->failEglStep == 3) return EGL_FALSE;
  *config = reinterpret_cast<EGLConfig>(0x20);
  *count = 1;
  return EGL_TRUE;
}
EGLSurface R_eglCreateWindowSurface(EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*) {
  Add("eglCreateWindowSurface", {});
  return gRecording->failEglStep == 4 ? EGL_NO_SURFACE : reinterpret_cast<EGLSurface>(0x30);
}
EGLSurface R_eglCreatePbufferSurface(EGLDisplay, EGLConfig, const EGLint* attributes) {
  // Reads the values at fixed places, so the list must hold at least two pairs: {EGL_WIDTH, 96,
  // EGL_HEIGHT, 64, EGL_NONE} logs 96 and 64.
  Add("eglCreatePbufferSurface", {attributes[1], attributes[3]});
  return gRecording->failEglStep == 4 ? EGL_NO_SURFACE : reinterpret_cast<EGLSurface>(0x30);
}
EGLBoolean R_eglDestroySurface(EGLDisplay, EGLSurface) {
  Add("eglDestroySurface", {});
  return EGL_TRUE;
}
EGLBoolean R_eglBindAPI(EGLenum api) {
  Add("eglBindAPI", {api});
  return EGL_TRUE;
}
EGLContext R_eglCreateContext(EGLDisplay, EGLConfig, EGLContext, const EGLint* attributes) {
  // Logs the value of the first pair, so the client version has to come first:
  // {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE} logs 2. The list must not be null.
  Add("eglCreateContext", {attributes[1]});
  return gRecording->failEglStep == 5 ? EGL_NO_CONTEXT : reinterpret_cast<EGLContext>(0x40);
}
EGLBoolean R_eglDestroyContext(EGLDisplay, EGLContext) {
  Add("eglDestroyContext", {});
  return EGL_TRUE;
}
EGLBoolean R_eglMakeCurrent(EGLDisplay, EGLSurface draw, EGLSurface, EGLContext context) {
  Add("eglMakeCurrent", {Ptr(draw), Ptr(context)});
  // Step 6 fails only when a context is being made current. Releasing with no context still
  // succeeds, so clean-up after the failure can go through.
  return gRecording->failEglStep == 6 && context != EGL_NO_CONTEXT ? EGL_FALSE : EGL_TRUE;
}
EGLBoolean R_eglSwapBuffers(EGLDisplay, EGLSurface) {
  Add("eglSwapBuffers", {});
  return EGL_TRUE;
}

// GL: state
void R_glEnable(GLenum cap) { Add("glEnable", {cap}); }
void R_glDisable(GLenum cap) { Add("glDisable", {cap}); }
void R_glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) { Add("glColorMask", {r, g, b, a}); }
void R_glCullFace(GLenum mode) { Add("glCullFace", {mode}); }
void R_glFrontFace(GLenum mode) { Add("glFrontFace", {mode}); }
void R_glPolygonOffset(GLfloat factor, GLfloat units) { Add("glPolygonOffset", {factor, units}); }
void R_glDepthFunc(GLenum f) { Add("glDepthFunc", {f}); }
void R_glDepthMask(GLboolean f) { Add("glDepthMask", {f}); }
void R_glStencilFunc(GLenum f, GLint ref, GLuint mask) { Add("glStencilFunc", {f, ref, mask}); }
void R_glStencilOp(GLenum a, GLenum b, GLenum c) { Add("glStencilOp", {a, b, c}); }
void R_glStencilMask(GLuint m) { Add("glStencilMask", {m}); }
void R_glScissor(GLint x, GLint y, GLsizei w, GLsizei h) { Add("glScissor", {x, y, w, h}); }
void R_glViewport(GLint x, GLint y, GLsizei w, GLsizei h) { Add("glViewport", {x, y, w, h}); }
void R_glBlendFunc(GLenum s, GLenum d) { Add("glBlendFunc", {s, d}); }
void R_glAlphaFunc(GLenum f, GLfloat ref) { Add("glAlphaFunc", {f, ref}); }
void R_glHint(GLenum t, GLenum m) { Add("glHint", {t, m}); }
// clearing and queries
void R_glClear(GLbitfield m) { Add("glClear", {m}); }
void R_glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { Add("glClearColor", {r, g, b, a}); }
void R_glClearDepthf(GLfloat d) { Add("glClearDepthf", {d}); }
void R_glClearStencil(GLint s) { Add("glClearStencil", {s}); }
void R_glGetIntegerv(GLenum name, GLint* out) {
  Add("glGetIntegerv", {name});
  auto found = gRecording->integers.find(name);
  // A name the test did not put in integers leaves the caller's variable as it was, so the
  // caller's starting value shows through.
  if (found != gRecording->integers.end()) *out = found->second;
}
// The returned pointers lead into strings of the recording, so they are good until the test
// changes those strings or the table is destroyed.
const GLubyte* R_glGetString(GLenum name) {
  Add("glGetString", {name});
  switch (name) {
    case GL_RENDERER: return reinterpret_cast<const GLubyte*>(gRecording->renderer.c_str());
    case GL_VERSION: return reinterpret_cast<const GLubyte*>(gRecording->version.c_str());
    case GL_VENDOR: return reinterpret_cast<const GLubyte*>("Recording");
    case GL_EXTENSIONS:
      // Counted apart from the log, so a test can check how often the extensions are fetched even
      // after Take has emptied the calls. A null answer is counted too.
      ++gRecording->extensionQueries;
      return gRecording->nullExtensions ? nullptr : reinterpret_cast<const GLubyte*>(gRecording->extensions.c_str());
    default: return nullptr;
  }
}
void R_glGetFloatv(GLenum name, GLfloat* out) {
  Add("glGetFloatv", {name});
  // Writes an identity matrix whatever was asked: the indices 0, 5, 10 and 15 are the multiples of
  // 5. The caller's array must therefore have room for 16 floats, even for a query of one value.
  for (int i = 0; i < 16; ++i) out[i] = (i % 5) == 0 ? 1.0f : 0.0f;
}
// Not logged, so error checks do not clutter the call list.
GLenum R_glGetError() { return GL_NO_ERROR; }
void R_glFinish() { Add("glFinish", {}); }
void R_glFlush() { Add("glFlush", {}); }
// fixed function
void R_glMatrixMode(GLenum m) { Add("glMatrixMode", {m}); }
// Six of the sixteen numbers: the diagonal, then the translation. A change in the other elements
// does not show in the log.
void R_glLoadMatrixf(const GLfloat* m) { Add("glLoadMatrixf", {m[0], m[5], m[10], m[12], m[13], m[14]}); }
void R_glLoadIdentity() { Add("glLoadIdentity", {}); }
void R_glLightf(GLenum l, GLenum p, GLfloat v) { Add("glLightf", {l, p, v}); }
// Reads four floats whatever the parameter is, so the caller must pass four even for one that
// OpenGL defines with fewer, such as a spot direction. The other entries ending in fv below do the
// same.
void R_glLightfv(GLenum l, GLenum p, const GLfloat* v) { Add("glLightfv", {l, p, v[0], v[1], v[2], v[3]}); }
void R_glLightModelf(GLenum p, GLfloat v) { Add("glLightModelf", {p, v}); }
void R_glLightModelfv(GLenum p, const GLfloat* v) { Add("glLightModelfv", {p, v[0], v[1], v[2], v[3]}); }
void R_glMaterialf(GLenum f, GLenum p, GLfloat v) { Add("glMaterialf", {f, p, v}); }
void R_glMaterialfv(GLenum f, GLenum p, const GLfloat* v) { Add("glMaterialfv", {f, p, v[0], v[1], v[2], v[3]}); }
void R_glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { Add("glColor4f", {r, g, b, a}); }
void R_glFogf(GLenum p, GLfloat v) { Add("glFogf", {p, v}); }
void R_glFogfv(GLenum p, const GLfloat* v) { Add("glFogfv", {p, v[0], v[1], v[2], v[3]}); }
void R_glFogx(GLenum p, GLfixed v) { Add("glFogx", {p, v}); }
void R_glTexEnvi(GLenum t, GLenum p, GLint v) { Add("glTexEnvi", {t, p, v}); }
void R_glTexEnvf(GLenum t, GLenum p, GLfloat v) { Add("glTexEnvf", {t, p, v}); }
void R_glTexEnvfv(GLenum t, GLenum p, const GLfloat* v) { Add("glTexEnvfv", {t, p, v[0], v[1], v[2], v[3]}); }
// vertex data and drawing
void R_glBindBuffer(GLenum t, GLuint b) { Add("glBindBuffer", {t, b}); }
void R_glBufferData(GLenum t, GLsizeiptr size, const void*, GLenum usage) {
  // Logs the size but not the contents, so two uploads of equal size and usage look alike.
  Add("glBufferData", {t, static_cast<unsigned>(size), usage});
}
void R_glGenBuffers(GLsizei n, GLuint* out) {
  for (GLsizei i = 0; i < n; ++i) out[i] = NextName();
  Add("glGenBuffers", {n});
}
// Logs just the first name next to the count; names must hold at least one entry. The other delete
// entries follow the same form.
void R_glDeleteBuffers(GLsizei n, const GLuint* names) { Add("glDeleteBuffers", {n, names[0]}); }
void R_glDrawArrays(GLenum m, GLint first, GLsizei count) { Add("glDrawArrays", {m, first, count}); }
// The index pointer or offset is left out, so draws from different places in one index buffer look
// the same when mode, count and type agree.
void R_glDrawElements(GLenum m, GLsizei count, GLenum type, const void*) { Add("glDrawElements", {m, count, type}); }
void R_glEnableClientState(GLenum a) { Add("glEnableClientState", {a}); }
void R_glDisableClientState(GLenum a) { Add("glDisableClientState", {a}); }
void R_glClientActiveTexture(GLenum u) { Add("glClientActiveTexture", {u}); }
void R_glVertexPointer(GLint n, GLenum t, GLsizei s, const void*) { Add("glVertexPointer", {n, t, s}); }
void R_glNormalPointer(GLenum t, GLsizei s, const void*) { Add("glNormalPointer", {t, s}); }
void R_glColorPointer(GLint n, GLenum t, GLsizei s, const void*) { Add("glColorPointer", {n, t, s}); }
void R_glTexCoordPointer(GLint n, GLenum t, GLsizei s, const void*) { Add("glTexCoordPointer", {n, t, s}); }
// textures and read-back
void R_glActiveTexture(GLenum u) { Add("glActiveTexture", {u}); }
void R_glBindTexture(GLenum t, GLuint n) { Add("glBindTexture", {t, n}); }
void R_glGenTextures(GLsizei n, GLuint* out) {
  for (GLsizei i = 0; i < n; ++i) out[i] = NextName();
  Add("glGenTextures", {n});
}
void R_glDeleteTextures(GLsizei n, const GLuint* names) { Add("glDeleteTextures", {n, names[0]}); }
void R_glTexImage2D(GLenum t, GLint level, GLint internal, GLsizei w, GLsizei h, GLint, GLenum format, GLenum type,
                    const void* pixels) {
  // The last argument is 1 when pixels are given and 0 when the call just reserves storage, which
  // tells an upload from an empty render texture.
  Add("glTexImage2D", {t, level, internal, w, h, format, type, Ptr(pixels)});
}
void R_glTexSubImage2D(GLenum t, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,
                       const void*) {
  Add("glTexSubImage2D", {t, level, x, y, w, h, format, type});
}
void R_glCompressedTexImage2D(GLenum t, GLint level, GLenum internal, GLsizei w, GLsizei h, GLint, GLsizei size,
                              const void*) {
  Add("glCompressedTexImage2D", {t, level, internal, w, h, size});
}
void R_glTexParameteri(GLenum t, GLenum p, GLint v) { Add("glTexParameteri", {t, p, v}); }
void R_glPixelStorei(GLenum p, GLint v) { Add("glPixelStorei", {p, v}); }
void R_glCopyTexSubImage2D(GLenum t, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei w, GLsizei h) {
  Add("glCopyTexSubImage2D", {t, level, xo, yo, x, y, w, h});
}
void R_glReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* out) {
  Add("glReadPixels", {x, y, w, h, format, type});
  // Bytes per pixel: 4 for RGBA, 3 for RGB and 1 for other formats with byte channels, and 2 for
  // any other type, as in the packed 16-bit ones.
  const int bytes = type == GL_UNSIGNED_BYTE ? (format == GL_RGBA ? 4 : format == GL_RGB ? 3 : 1) : 2;
  // Fills out with a fixed value and no row padding: 96 x 64 RGBA writes 24576 bytes. Widening w
  // first keeps the product from overflowing an int.
  std::memset(out, 0x7F, static_cast<size_t>(w) * h * bytes);
}
// render targets
void R_glBindRenderbufferOES(GLenum t, GLuint n) { Add("glBindRenderbufferOES", {t, n}); }
void R_glDeleteRenderbuffersOES(GLsizei n, const GLuint* names) { Add("glDeleteRenderbuffersOES", {n, names[0]}); }
void R_glGenRenderbuffersOES(GLsizei n, GLuint* out) {
  for (GLsizei i = 0; i < n; ++i) out[i] = NextName();
  Add("glGenRenderbuffersOES", {n});
}
void R_glRenderbufferStorageOES(GLenum t, GLenum f, GLsizei w, GLsizei h) {
  Add("glRenderbufferStorageOES", {t, f, w, h});
}
void R_glBindFramebufferOES(GLenum t, GLuint n) { Add("glBindFramebufferOES", {t, n}); }
void R_glDeleteFramebuffersOES(GLsizei n, const GLuint* names) { Add("glDeleteFramebuffersOES", {n, names[0]}); }
void R_glGenFramebuffersOES(GLsizei n, GLuint* out) {
  for (GLsizei i = 0; i < n; ++i) out[i] = NextName();
  Add("glGenFramebuffersOES", {n});
}
GLenum R_glCheckFramebufferStatusOES(GLenum t) {
  Add("glCheckFramebufferStatusOES", {t});
  // Complete on each check; the scripted framebufferStatuses apply to the core ES 2 entry and not
  // to this one.
  return GL_FRAMEBUFFER_COMPLETE_OES;
}
void R_glFramebufferRenderbufferOES(GLenum t, GLenum a, GLenum rt, GLuint n) {
  Add("glFramebufferRenderbufferOES", {t, a, rt, n});
}
void R_glFramebufferTexture2DOES(GLenum t, GLenum a, GLenum tt, GLuint n, GLint level) {
  Add("glFramebufferTexture2DOES", {t, a, tt, n, level});
}
void R_glGenerateMipmapOES(GLenum t) { Add("glGenerateMipmapOES", {t}); }

}  // namespace

GlesArg::GlesArg(double value) {
  char text[32];
  // The %g form keeps six significant digits and drops trailing zeros, so 1.0 becomes "1" and the
  // float nearest 0.1 becomes "0.1". Expected strings in tests must use this form, and values that
  // differ later than the sixth digit look equal.
  std::snprintf(text, sizeof(text), "%g", value);
  this->text = text;
}

std::string GlesArg::Hex(uint32_t value) {
  char text[16];
  // Lower case without leading zeros: GL_TEXTURE_2D, 0x0DE1, becomes "0xde1". The longest result
  // is 10 characters and fits the buffer.
  std::snprintf(text, sizeof(text), "0x%x", value);
  return text;
}

// Tests compare these strings as they are, so the comma with one space and the brackets are part
// of the contract. A call without arguments gives "glFlush()".
std::string GlesCall(const char* name, std::initializer_list<GlesArg> args) {
  std::string text = name;
  text += "(";
  bool first = true;
  for (const GlesArg& arg : args) {
    if (!first) text += ", ";
    text += arg.text;
    first = false;
  }
  text += ")";
  return text;
}

// Returns the calls since the last Take in their order and empties the log, so a test can look at
// one step at a time.
std::vector<std::string> GlesRecording::Take() {
  std::vector<std::string> result;
  for (const std::string& call : calls) {
    bool ignored = false;
    // Matching at position 0 makes this a prefix test, so "glGet" hides all calls that start with
    // it. An empty prefix would match every call.
    for (const std::string& prefix : ignoredPrefixes) ignored = ignored || call.rfind(prefix, 0) == 0;
    if (!ignored) result.push_back(call);
  }
  // Ignored calls are thrown away here as well; they cannot be fetched afterwards.
  calls.clear();
  return result;
}

// Leaves the log as it is and pays no heed to ignoredPrefixes, so use it before Take to find calls
// that Take would hide.
std::vector<std::string> GlesRecording::Named(const char* name) const {
  std::vector<std::string> result;
  // The bracket ends the name, so asking for glClear does not also return glClearColor.
  const std::string prefix = std::string(name) + "(";
  for (const std::string& call : calls) {
    if (call.rfind(prefix, 0) == 0) result.push_back(call);
  }
  return result;
}

// The old table is copied before it is reset, and the recording is set before any entry can be
// called. The object must be created before the code under test fetches or calls entry points.
GlesRecordingTable::GlesRecordingTable() : saved_(gGlEntryPointTable), recording_(new GlesRecording) {
  gRecording = recording_;
  savedPlatformDisplay_ = gEglGetPlatformDisplayEntry;
  // Emptying the table first means that a function without a recording entry has no slot value
  // left from a loaded library, so no call can slip through to a real driver.
  gGlEntryPointTable = {};
  // This entry lives outside the slot table, so it is saved, replaced and restored separately.
  gEglGetPlatformDisplayEntry = reinterpret_cast<void*>(&R_eglGetPlatformDisplay);
#define FILL(name) gGlEntryPointTable.slots[kGles_##name] = reinterpret_cast<void*>(&R_##name);
  FILL(eglGetError) FILL(eglGetDisplay) FILL(eglInitialize) FILL(eglTerminate) FILL(eglChooseConfig)
  FILL(eglCreateWindowSurface) FILL(eglCreatePbufferSurface) FILL(eglDestroySurface) FILL(eglBindAPI)
  FILL(eglCreateContext) FILL(eglDestroyContext) FILL(eglMakeCurrent) FILL(eglSwapBuffers)
  FILL(glEnable) FILL(glDisable) FILL(glColorMask) FILL(glCullFace) FILL(glFrontFace) FILL(glPolygonOffset)
  FILL(glDepthFunc) FILL(glDepthMask) FILL(glStencilFunc) FILL(glStencilOp) FILL(glStencilMask) FILL(glScissor)
  FILL(glViewport) FILL(glBlendFunc) FILL(glAlphaFunc) FILL(glHint)
  FILL(glClear) FILL(glClearColor) FILL(glClearDepthf) FILL(glClearStencil) FILL(glGetIntegerv) FILL(glGetString)
  FILL(glGetFloatv) FILL(glGetError) FILL(glFinish) FILL(glFlush)
  FILL(glMatrixMode) FILL(glLoadMatrixf) FILL(glLoadIdentity) FILL(glLightf) FILL(glLightfv) FILL(glLightModelf)
  FILL(glLightModelfv) FILL(glMaterialf) FILL(glMaterialfv) FILL(glColor4f) FILL(glFogf) FILL(glFogfv) FILL(glFogx)
  FILL(glTexEnvi) FILL(glTexEnvf) FILL(glTexEnvfv)
  FILL(glBindBuffer) FILL(glBufferData) FILL(glGenBuffers) FILL(glDeleteBuffers) FILL(glDrawArrays)
  FILL(glDrawElements) FILL(glEnableClientState) FILL(glDisableClientState) FILL(glClientActiveTexture)
  FILL(glVertexPointer) FILL(glNormalPointer) FILL(glColorPointer) FILL(glTexCoordPointer)
  FILL(glActiveTexture) FILL(glBindTexture) FILL(glGenTextures) FILL(glDeleteTextures) FILL(glTexImage2D)
  FILL(glTexSubImage2D) FILL(glCompressedTexImage2D) FILL(glTexParameteri) FILL(glPixelStorei)
  FILL(glCopyTexSubImage2D) FILL(glReadPixels)
  FILL(glBindRenderbufferOES) FILL(glDeleteRenderbuffersOES) FILL(glGenRenderbuffersOES)
  FILL(glRenderbufferStorageOES) FILL(glBindFramebufferOES) FILL(glDeleteFramebuffersOES) FILL(glGenFramebuffersOES)
  FILL(glCheckFramebufferStatusOES) FILL(glFramebufferRenderbufferOES) FILL(glFramebufferTexture2DOES)
  FILL(glGenerateMipmapOES)
#undef FILL
  FillGles2RecordingEntries(gGlEntryPointTable);
}

// Gives the ES 2 entries, which are compiled separately, access to the recording; null when no
// table is alive.
GlesRecording* CurrentGlesRecording() { return gRecording; }

// Devices made on the recording should be destroyed before this runs, as their later calls would
// go to the restored table. Strings and pointers taken from the recording end with it.
GlesRecordingTable::~GlesRecordingTable() {
  gGlEntryPointTable = saved_;
  gEglGetPlatformDisplayEntry = savedPlatformDisplay_;
  // Cleared before the delete, so CurrentGlesRecording does not hand out a freed recording.
  gRecording = nullptr;
  delete recording_;
}

}  // namespace orrery
