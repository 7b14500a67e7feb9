// The OpenGL entry points of the desktop OpenGL device, resolved by name in
// one pass through the window-and-context service (the window system's
// lookup), and the thin call wrappers in namespace `gl` through which the
// device makes every OpenGL call.
//
// Every wrapper counts its calls per entry point, so that tests can show
// which calls a sequence of device operations issued (the state cache's
// skipped calls in particular); the count is one add per call.
#pragma once

// Keeps GL/gl.h from including the extension header itself, so that GL/glext.h comes in through
// the explicit include below. The macro is removed again right after the first include and so does
// not affect other headers. Both headers are needed: the function list uses basic types such as
// GLenum and also GLchar, GLsizeiptr and GLsync, which come with the later versions of OpenGL.
#define GL_GLEXT_LEGACY 1
#include <GL/gl.h>
#undef GL_GLEXT_LEGACY
#include <GL/glext.h>

#include <cstddef>
#include <cstdint>

namespace orrery {

// X(return type, name without the gl prefix, parameter list, argument list,
//   alternate name suffix tried when the plain name is unknown)
#define ORRERY_GL_FUNCTIONS(X)                                                                                   \
  X(void, Enable, (GLenum cap), (cap), "")                                                                       \
  X(void, Disable, (GLenum cap), (cap), "")                                                                      \
  X(GLboolean, IsEnabled, (GLenum cap), (cap), "")                                                               \
  X(void, GetIntegerv, (GLenum name, GLint * data), (name, data), "")                                            \
  X(void, GetFloatv, (GLenum name, GLfloat * data), (name, data), "")                                            \
  X(const GLubyte*, GetString, (GLenum name), (name), "")                                                        \
  X(GLenum, GetError, (), (), "")                                                                                \
  X(void, Finish, (), (), "")                                                                                    \
  X(void, Flush, (), (), "")                                                                                     \
  X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a), "")                     \
  X(void, BlendFunc, (GLenum s, GLenum d), (s, d), "")                                                           \
  X(void, BlendFuncSeparate, (GLenum s, GLenum d, GLenum sa, GLenum da), (s, d, sa, da), "EXT")                  \
  X(void, BlendEquation, (GLenum mode), (mode), "EXT")                                                           \
  X(void, BlendEquationSeparate, (GLenum c, GLenum a), (c, a), "EXT")                                            \
  X(void, AlphaFunc, (GLenum f, GLclampf ref), (f, ref), "")                                                     \
  X(void, DepthFunc, (GLenum f), (f), "")                                                                        \
  X(void, DepthMask, (GLboolean flag), (flag), "")                                                               \
  X(void, CullFace, (GLenum mode), (mode), "")                                                                   \
  X(void, FrontFace, (GLenum mode), (mode), "")                                                                  \
  X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units), "")                                   \
  X(void, PolygonMode, (GLenum face, GLenum mode), (face, mode), "")                                             \
  X(void, StencilFunc, (GLenum f, GLint ref, GLuint mask), (f, ref, mask), "")                                   \
  X(void, StencilOp, (GLenum a, GLenum b, GLenum c), (a, b, c), "")                                              \
  X(void, StencilFuncSeparate, (GLenum face, GLenum f, GLint ref, GLuint mask), (face, f, ref, mask), "")        \
  X(void, StencilOpSeparate, (GLenum face, GLenum a, GLenum b, GLenum c), (face, a, b, c), "")                   \
  X(void, StencilMask, (GLuint mask), (mask), "")                                                                \
  X(void, ClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a), "")                        \
  X(void, ClearDepth, (GLclampd d), (d), "")                                                                     \
  X(void, ClearStencil, (GLint s), (s), "")                                                                      \
  X(void, Clear, (GLbitfield mask), (mask), "")                                                                  \
  X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h), "")                                  \
  X(void, Scissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h), "")                                   \
  X(void, MatrixMode, (GLenum mode), (mode), "")                                                                 \
  X(void, LoadMatrixf, (const GLfloat* m), (m), "")                                                              \
  X(void, MultMatrixf, (const GLfloat* m), (m), "")                                                              \
  X(void, LoadIdentity, (), (), "")                                                                              \
  X(void, Color4fv, (const GLfloat* v), (v), "")                                                                 \
  X(void, Color4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a), "")                               \
  X(void, Lightfv, (GLenum light, GLenum name, const GLfloat* v), (light, name, v), "")                          \
  X(void, Lightf, (GLenum light, GLenum name, GLfloat v), (light, name, v), "")                                  \
  X(void, LightModeli, (GLenum name, GLint v), (name, v), "")                                                    \
  X(void, LightModelfv, (GLenum name, const GLfloat* v), (name, v), "")                                          \
  X(void, Materialfv, (GLenum face, GLenum name, const GLfloat* v), (face, name, v), "")                         \
  X(void, Materialf, (GLenum face, GLenum name, GLfloat v), (face, name, v), "")                                 \
  X(void, ColorMaterial, (GLenum face, GLenum mode), (face, mode), "")                                           \
  X(void, Fogi, (GLenum name, GLint v), (name, v), "")                                                           \
  X(void, Fogf, (GLenum name, GLfloat v), (name, v), "")                                                         \
  X(void, Fogfv, (GLenum name, const GLfloat* v), (name, v), "")                                                 \
  X(void, Hint, (GLenum target, GLenum mode), (target, mode), "")                                                \
  X(void, TexGeni, (GLenum coord, GLenum name, GLint v), (coord, name, v), "")                                   \
  X(void, TexGenfv, (GLenum coord, GLenum name, const GLfloat* v), (coord, name, v), "")                         \
  X(void, TexEnvi, (GLenum target, GLenum name, GLint v), (target, name, v), "")                                 \
  X(void, TexEnvf, (GLenum target, GLenum name, GLfloat v), (target, name, v), "")                               \
  X(void, TexEnvfv, (GLenum target, GLenum name, const GLfloat* v), (target, name, v), "")                       \
  X(void, BindTexture, (GLenum target, GLuint name), (target, name), "")                                         \
  X(void, GenTextures, (GLsizei n, GLuint * names), (n, names), "")                                             \
  X(void, DeleteTextures, (GLsizei n, const GLuint* names), (n, names), "")                                      \
  X(GLboolean, IsTexture, (GLuint name), (name), "")                                                             \
  X(void, TexParameteri, (GLenum target, GLenum name, GLint v), (target, name, v), "")                           \
  X(void, TexImage2D,                                                                                            \
    (GLenum t, GLint l, GLint f, GLsizei w, GLsizei h, GLint b, GLenum cf, GLenum ct, const void* p),            \
    (t, l, f, w, h, b, cf, ct, p), "")                                                                           \
  X(void, TexSubImage2D,                                                                                         \
    (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum cf, GLenum ct, const void* p),            \
    (t, l, x, y, w, h, cf, ct, p), "")                                                                           \
  X(void, TexImage3D,                                                                                            \
    (GLenum t, GLint l, GLint f, GLsizei w, GLsizei h, GLsizei d, GLint b, GLenum cf, GLenum ct, const void* p), \
    (t, l, f, w, h, d, b, cf, ct, p), "EXT")                                                                     \
  X(void, CompressedTexImage2D,                                                                                  \
    (GLenum t, GLint l, GLenum f, GLsizei w, GLsizei h, GLint b, GLsizei size, const void* p),                   \
    (t, l, f, w, h, b, size, p), "ARB")                                                                          \
  X(void, CompressedTexSubImage2D,                                                                               \
    (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLsizei size, const void* p),          \
    (t, l, x, y, w, h, f, size, p), "ARB")                                                                       \
  X(void, CopyTexSubImage2D, (GLenum t, GLint l, GLint xo, GLint yo, GLint x, GLint y, GLsizei w, GLsizei h),    \
    (t, l, xo, yo, x, y, w, h), "")                                                                              \
  X(void, PixelStorei, (GLenum name, GLint v), (name, v), "")                                                    \
  X(void, ReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum t, void* p),                     \
    (x, y, w, h, f, t, p), "")                                                                                   \
  X(void, DrawBuffer, (GLenum mode), (mode), "")                                                                 \
  X(void, ReadBuffer, (GLenum mode), (mode), "")                                                                 \
  X(void, DrawBuffers, (GLsizei n, const GLenum* buffers), (n, buffers), "ARB")                                  \
  X(void, ActiveTexture, (GLenum unit), (unit), "ARB")                                                           \
  X(void, ClientActiveTexture, (GLenum unit), (unit), "ARB")                                                     \
  X(void, MultiTexCoord3f, (GLenum unit, GLfloat s, GLfloat t, GLfloat r), (unit, s, t, r), "ARB")               \
  X(void, VertexPointer, (GLint n, GLenum t, GLsizei s, const void* p), (n, t, s, p), "")                        \
  X(void, ColorPointer, (GLint n, GLenum t, GLsizei s, const void* p), (n, t, s, p), "")                         \
  X(void, NormalPointer, (GLenum t, GLsizei s, const void* p), (t, s, p), "")                                    \
  X(void, TexCoordPointer, (GLint n, GLenum t, GLsizei s, const void* p), (n, t, s, p), "")                      \
  X(void, EnableClientState, (GLenum a), (a), "")                                                                \
  X(void, DisableClientState, (GLenum a), (a), "")                                                               \
  X(void, DrawElements, (GLenum mode, GLsizei n, GLenum t, const void* i), (mode, n, t, i), "")                  \
  X(void, DrawArrays, (GLenum mode, GLint first, GLsizei n), (mode, first, n), "")                               \
  X(void, Begin, (GLenum mode), (mode), "")                                                                      \
  X(void, End, (), (), "")                                                                                       \
  X(void, Vertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z), "")                                            \
  X(void, Normal3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z), "")                                            \
  X(void, TexCoord3f, (GLfloat s, GLfloat t, GLfloat r), (s, t, r), "")                                          \
  X(void, GenProgramsARB, (GLsizei n, GLuint * names), (n, names), "")                                           \
  X(void, DeleteProgramsARB, (GLsizei n, const GLuint* names), (n, names), "")                                   \
  X(void, BindProgramARB, (GLenum target, GLuint name), (target, name), "")                                      \
  X(void, ProgramStringARB, (GLenum target, GLenum format, GLsizei n, const void* text),                         \
    (target, format, n, text), "")                                                                               \
  X(void, ProgramLocalParameter4fvARB, (GLenum target, GLuint index, const GLfloat* v), (target, index, v), "")  \
  X(void, ProgramLocalParameter4fARB, (GLenum target, GLuint i, GLfloat x, GLfloat y, GLfloat z, GLfloat w),     \
    (target, i, x, y, z, w), "")                                                                                 \
  X(void, GetProgramivARB, (GLenum target, GLenum name, GLint * v), (target, name, v), "")                       \
  X(GLuint, CreateProgram, (), (), "")                                                                           \
  X(GLuint, CreateShader, (GLenum kind), (kind), "")                                                             \
  X(void, ShaderSource, (GLuint s, GLsizei n, const GLchar* const* texts, const GLint* lengths),                 \
    (s, n, texts, lengths), "")                                                                                  \
  X(void, CompileShader, (GLuint s), (s), "")                                                                    \
  X(void, GetShaderiv, (GLuint s, GLenum name, GLint * v), (s, name, v), "")                                     \
  X(void, GetShaderInfoLog, (GLuint s, GLsizei n, GLsizei * length, GLchar * log), (s, n, length, log), "")      \
  X(void, AttachShader, (GLuint p, GLuint s), (p, s), "")                                                        \
  X(void, LinkProgram, (GLuint p), (p), "")                                                                      \
  X(void, GetProgramiv, (GLuint p, GLenum name, GLint * v), (p, name, v), "")                                    \
  X(void, GetProgramInfoLog, (GLuint p, GLsizei n, GLsizei * length, GLchar * log), (p, n, length, log), "")     \
  X(void, DeleteProgram, (GLuint p), (p), "")                                                                    \
  X(void, DeleteShader, (GLuint s), (s), "")                                                                     \
  X(void, UseProgram, (GLuint p), (p), "")                                                                       \
  X(void, GetActiveUniform,                                                                                      \
    (GLuint p, GLuint i, GLsizei n, GLsizei * length, GLint * size, GLenum * type, GLchar * name),               \
    (p, i, n, length, size, type, name), "")                                                                     \
  X(GLint, GetUniformLocation, (GLuint p, const GLchar* name), (p, name), "")                                    \
  X(void, GetActiveAttrib,                                                                                       \
    (GLuint p, GLuint i, GLsizei n, GLsizei * length, GLint * size, GLenum * type, GLchar * name),               \
    (p, i, n, length, size, type, name), "")                                                                     \
  X(GLint, GetAttribLocation, (GLuint p, const GLchar* name), (p, name), "")                                     \
  X(void, Uniform1fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v), "")                                     \
  X(void, Uniform2fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v), "")                                     \
  X(void, Uniform3fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v), "")                                     \
  X(void, Uniform4fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v), "")                                     \
  X(void, UniformMatrix4fv, (GLint l, GLsizei n, GLboolean t, const GLfloat* v), (l, n, t, v), "")               \
  X(void, Uniform1i, (GLint l, GLint v), (l, v), "")                                                             \
  X(void, VertexAttribPointer, (GLuint i, GLint n, GLenum t, GLboolean norm, GLsizei s, const void* p),          \
    (i, n, t, norm, s, p), "ARB")                                                                                \
  X(void, EnableVertexAttribArray, (GLuint i), (i), "ARB")                                                       \
  X(void, DisableVertexAttribArray, (GLuint i), (i), "ARB")                                                      \
  X(void, GenBuffers, (GLsizei n, GLuint * names), (n, names), "ARB")                                            \
  X(void, DeleteBuffers, (GLsizei n, const GLuint* names), (n, names), "ARB")                                    \
  X(void, BindBuffer, (GLenum target, GLuint name), (target, name), "ARB")                                       \
  X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),                          \
    (target, size, data, usage), "ARB")                                                                          \
  X(void*, MapBuffer, (GLenum target, GLenum access), (target, access), "ARB")                                   \
  X(void, BufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),                    \
    (target, offset, size, data), "ARB")                                                                         \
  X(GLboolean, UnmapBuffer, (GLenum target), (target), "ARB")                                                    \
  X(void*, MapBufferRange, (GLenum target, GLintptr offset, GLsizeiptr n, GLbitfield access),                    \
    (target, offset, n, access), "")                                                                             \
  X(GLsync, FenceSync, (GLenum condition, GLbitfield flags), (condition, flags), "")                             \
  X(GLenum, ClientWaitSync, (GLsync sync, GLbitfield flags, GLuint64 timeout), (sync, flags, timeout), "")       \
  X(void, DeleteSync, (GLsync sync), (sync), "")                                                                 \
  X(void, GenFramebuffers, (GLsizei n, GLuint * names), (n, names), "EXT")                                       \
  X(void, DeleteFramebuffers, (GLsizei n, const GLuint* names), (n, names), "EXT")                               \
  X(void, BindFramebuffer, (GLenum target, GLuint name), (target, name), "EXT")                                  \
  X(void, FramebufferTexture2D, (GLenum target, GLenum attachment, GLenum t, GLuint texture, GLint level),       \
    (target, attachment, t, texture, level), "EXT")                                                              \
  X(void, FramebufferRenderbuffer, (GLenum target, GLenum attachment, GLenum rt, GLuint rb),                     \
    (target, attachment, rt, rb), "EXT")                                                                         \
  X(GLenum, CheckFramebufferStatus, (GLenum target), (target), "EXT")                                            \
  X(void, GenRenderbuffers, (GLsizei n, GLuint * names), (n, names), "EXT")                                      \
  X(void, DeleteRenderbuffers, (GLsizei n, const GLuint* names), (n, names), "EXT")                              \
  X(void, BindRenderbuffer, (GLenum target, GLuint name), (target, name), "EXT")                                 \
  X(void, RenderbufferStorage, (GLenum target, GLenum format, GLsizei w, GLsizei h), (target, format, w, h),     \
    "EXT")                                                                                                       \
  X(void, GenerateMipmap, (GLenum target), (target), "EXT")                                                      \
  X(void, BlitFramebuffer,                                                                                       \
    (GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield mask, GLenum filter),    \
    (a, b, c, d, e, f, g, h, mask, filter), "EXT")                                                              \
  X(void, RenderbufferStorageMultisample, (GLenum target, GLsizei samples, GLenum format, GLsizei w, GLsizei h), \
    (target, samples, format, w, h), "EXT")                                                                     \
  X(void, BindImageTexture,                                                                                      \
    (GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum access, GLenum format),    \
    (unit, texture, level, layered, layer, access, format), "")                                                  \
  X(void, BindBufferBase, (GLenum target, GLuint index, GLuint buffer), (target, index, buffer), "")             \
  X(void, GetBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, void* data),                       \
    (target, offset, size, data), "ARB")                                                                         \
  X(void, CopyBufferSubData, (GLenum r, GLenum w, GLintptr ro, GLintptr wo, GLsizeiptr size),                    \
    (r, w, ro, wo, size), "")                                                                                    \
  X(void, MemoryBarrier, (GLbitfield barriers), (barriers), "")                                                  \
  X(void, DrawArraysInstanced, (GLenum mode, GLint first, GLsizei n, GLsizei instances),                         \
    (mode, first, n, instances), "ARB")                                                                          \
  X(void, DrawArraysIndirect, (GLenum mode, const void* indirect), (mode, indirect), "")                         \
  X(void, GetProgramInterfaceiv, (GLuint p, GLenum iface, GLenum name, GLint * v), (p, iface, name, v), "")      \
  X(void, GetProgramResourceName, (GLuint p, GLenum iface, GLuint i, GLsizei n, GLsizei * length, GLchar * name), \
    (p, iface, i, n, length, name), "")                                                                          \
  X(void, GetProgramResourceiv,                                                                                  \
    (GLuint p, GLenum iface, GLuint i, GLsizei n, const GLenum* props, GLsizei size, GLsizei* length, GLint* v), \
    (p, iface, i, n, props, size, length, v), "")                                                                \
  X(void, ShaderStorageBlockBinding, (GLuint p, GLuint block, GLuint binding), (p, block, binding), "")         \
  X(void, DispatchCompute, (GLuint x, GLuint y, GLuint z), (x, y, z), "")                                        \
  X(void, GetIntegeri_v, (GLenum name, GLuint index, GLint * data), (name, index, data), "")

namespace gl {

// Numbers the entry points in list order: kEnable is 0, kDisable is 1 and kBlendFunc is 10. The
// value is the shared index into the names, the resolved flags, the call counts and the slots that
// LoadEntryPoints fills. Inserting a line in the middle of the list renumbers those after it, so
// the numbers should not be stored outside the program. kEntryCount follows the last entry and is
// therefore the size of those arrays; it is not an entry point itself, and the lookup functions
// reject it by their range check.
enum Entry : int32_t {
// Uses the name and ignores the other four arguments, but has to accept them because the list
// passes five to whatever macro it is given. The list and these small helpers form one pattern:
// define a helper, expand the list with it, then undefine the helper. A new entry point needs just
// one new line in the list, and the enum, the table, the wrappers and the name array pick it up
// when they are compiled again.
#define ORRERY_GL_ENUM(ret, name, params, args, alt) k##name,
  // Expands to kEnable, kDisable and so on, each with its own trailing comma, which is why
  // kEntryCount can follow without another one. The parameter and argument lists in the function
  // list are wrapped in parentheses so that their inner commas do not split them: (GLenum s,
  // GLenum d) reaches the helper as one macro argument.
  ORRERY_GL_FUNCTIONS(ORRERY_GL_ENUM)
#undef ORRERY_GL_ENUM
      kEntryCount
};

// Holds one function pointer for each line of the list, in the same order as Entry.
// LoadEntryPoints writes it as a plain array of void pointers, so it must contain nothing but
// these pointers: another member would shift the slots or trip the size assertion there. The
// assertion compares sizes and cannot see the order; that agrees because both the struct and the
// enum are expanded from one list.
struct Table {
// For BlendFunc this declares void(*BlendFunc) (GLenum s, GLenum d). The return type and
// parameters in the list have to match the real OpenGL function exactly. The address arrives as an
// untyped pointer and is stored without a check, so a wrong type in the list would still compile
// and then pass bad arguments to the driver at run time.
#define ORRERY_GL_POINTER(ret, name, params, args, alt) ret(*name) params;
  // The member names carry no gl prefix, the same as the wrappers and the enum values, so one name
  // leads to all three: Table::Finish, gl::Finish and kFinish. The prefix is added in one place,
  // where the name strings for the driver's lookup are built. An entry written with an empty
  // parameter list, such as Finish, becomes a pointer to a function without parameters.
  ORRERY_GL_FUNCTIONS(ORRERY_GL_POINTER)
#undef ORRERY_GL_POINTER
};

// The one table behind the wrappers, defined in GlFunctions.cpp and shared by all contexts of the
// program. As a global it starts out with null pointers, so no wrapper may be called before
// LoadEntryPoints has run. After that each slot is callable, either as the driver's function or as
// the stub. Loading again overwrites each slot in turn without a lock, so it must not overlap with
// OpenGL calls on another thread.
extern Table gTable;
// One counter for each entry point, indexed by Entry and starting at zero. The wrappers increment
// them with plain adds, not atomic ones, so wrapper calls have to come from one thread at a time.
// A call that lands in the stub is counted like any other, so a count shows what the device asked
// for and not what the driver carried out; HasEntryPoint tells the two cases apart.
extern uint64_t gCallCounts[kEntryCount];

// For BlendFunc this produces an inline function that adds one to gCallCounts[kBlendFunc] and then
// returns gTable.BlendFunc(s, d). Returning the call directly also works for void functions, as
// C++ allows returning a void expression, so one macro covers both kinds. The argument list
// repeats the parameter names in call order. Two arguments of the same type swapped in the list
// would compile without complaint, so a new line needs a careful look at both lists.
#define ORRERY_GL_WRAPPER(ret, name, params, args, alt) \
  inline ret name params {                              \
    ++gCallCounts[k##name];                             \
    return gTable.name args;                            \
  }
// Defines the wrappers, inline so that several source files can include this header. When an entry
// point is missing, the call reaches a stub that returns zero and writes nothing: CreateShader
// gives 0, MapBuffer gives null and GetError gives GL_NO_ERROR. Output parameters stay as they
// were, so after GenBuffers or GetIntegerv a caller sees its own initial value. Code that depends
// on an optional function should therefore initialize its outputs and ask HasEntryPoint or the
// capabilities first, since GetError does not reveal a missing entry.
ORRERY_GL_FUNCTIONS(ORRERY_GL_WRAPPER)
#undef ORRERY_GL_WRAPPER

// Resolves every entry point through the lookup (the plain name, then the
// name with the alternate suffix). Returns how many stayed unknown; those
// entries point at a stub that reports the missing entry once and does
// nothing, so that a driver without an extension never crashes the device.
int32_t LoadEntryPoints(void* (*lookup)(const char* name));
// True when the entry point came from the driver (not the stub).
bool HasEntryPoint(Entry entry);
// Gives the name with its gl prefix, for example glBlendFunc for kBlendFunc. It is the plain name
// from the list even when the driver supplied the function under the name with the suffix. Values
// outside the list, kEntryCount included, give an empty string and not null, so the result can be
// printed directly. The text is a string literal: it stays valid for the whole run and must not be
// freed.
const char* EntryName(Entry entry);

// Call counting for tests and the benchmark.
void ResetCallCounts();
// Calls through the wrapper since the program started or since the last ResetCallCounts; a value
// outside the list gives 0. To see the effect of the state cache, reset, run the device calls and
// read the count. Two SetArray calls in a row with the same position data and the same bound
// buffer, starting from forgotten pointers, give a count of 1 for kVertexPointer because the
// second is answered from arrayPointers_.
uint64_t CallCount(Entry entry);
// Adds up the counters on each call, so it costs one pass over the entry points. The sum includes
// queries and calls that went to the stub. It differs from the draw count in the frame statistics:
// an index list that DrawIndexedChunks splits in three adds 3 here, one for each DrawElements, but
// 1 to the statistics. Likewise, binding buffer 5 twice through BindArrayBuffer when 0 was bound
// adds 1, as the second bind is skipped.
uint64_t TotalCallCount();

}  // namespace gl
}  // namespace orrery
