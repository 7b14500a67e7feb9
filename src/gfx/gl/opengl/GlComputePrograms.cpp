// Compute programs of the desktop OpenGL device: OpenGL compute shaders
// made from the GLSL text a kernel stores, constant buffers as uniform
// buffers, and dispatches followed by a memory barrier. Compilation,
// dispatch and the barrier are the driver's.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GpuProgram.h"

namespace orrery {

namespace {

// Compute work reaches the driver in three steps: constants are bound and uploaded, textures and
// buffers are bound, and a dispatch runs with whatever is bound at that moment. Creation, binding
// and dispatch first ask whether compute is offered; the destroy calls do not. Binding indices are
// checked against computeLimits_, so ReadComputeLimits has to run before the first binding.
// Textures, storage points and the current program are shared with drawing, so binding here also
// updates the device's own records, and a dispatch ends by putting the drawing program back.
constexpr int32_t kComputeLogBytes = 4096;

// What the opaque handles point at on this device.
struct GlComputeProgram {
  // Zero means no program; DispatchComputeProgram refuses a record that holds it.
  GLuint program = 0;
};
struct GlConstantBuffer {
  GLuint name = 0;
  // Bytes allocated at creation. UpdateComputeConstantBuffers caps each upload at this, because
  // the storage is not resized there.
  int32_t size = 0;
};

// A handle is simply the record's address, so the cast checks nothing: a handle must not be used
// after its destroy call.
GlComputeProgram* AsProgram(ComputeProgramHandle handle) { return reinterpret_cast<GlComputeProgram*>(handle); }
GlConstantBuffer* AsConstantBuffer(ComputeConstantBufferHandle handle) {
  return reinterpret_cast<GlConstantBuffer*>(handle);
}

bool ComputeOffered() { return GetComputeCapabilities().hasComputePrograms != 0; }

// The slot arrays hold 16 entries, so a count of 20 is walked as 16 and a count of -3 as none.
int32_t Slots(int32_t count) { return std::clamp(count, 0, 16); }

// The compile or link log of a failed object, reported once.
void ReportLog(const char* format, const char* log, GLsizei length) {
  // The log array is not cleared beforehand, so only the length the driver reported is read, at
  // most 4095 characters. A length of 0 gives an empty text.
  const std::string text(log, static_cast<size_t>(std::clamp<GLsizei>(length, 0, kComputeLogBytes - 1)));
  ReportErrorString(FormatString(format, text.c_str()), 0, __FILE__, __LINE__, kReportError);
}

// Takes the number of binding points and prints the highest usable index: a limit of 16 is shown
// as 15.
void ReportBinding(const char* what, int32_t index, int32_t limit) {
  ReportErrorString(FormatString(gltext::kComputeBadBinding, what, index, limit - 1), 0, __FILE__, __LINE__,
                    kReportError);
}

}  // namespace

void OpenGLRenderDevice::ReadComputeLimits() {
  // Reset before the check, so that a device without compute does not keep limits read earlier.
  computeLimits_ = ComputeLimits();
  if (!ComputeOffered()) return;
  const auto read = [](GLenum name) {
    // A query the driver rejects leaves this at 0, and a limit of 0 makes the binding calls refuse
    // every index of that kind.
    GLint value = 0;
    gl::GetIntegerv(name, &value);
    return std::max<GLint>(value, 0);
  };
  computeLimits_.uniformBindings = read(GL_MAX_UNIFORM_BUFFER_BINDINGS);
  computeLimits_.storageBindings = read(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS);
  // Texture units above the device's own records are not used, so that the
  // records of the units below stay true.
  computeLimits_.textureUnits = std::min<int32_t>(read(GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS), kGlTextureUnitCount);
  computeLimits_.imageUnits = read(GL_MAX_IMAGE_UNITS);
  computeLimits_.counterBindings = read(GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS);
}

uint32_t OpenGLRenderDevice::GetComputeProgramName(ComputeProgramHandle program) {
  return program != nullptr ? AsProgram(program)->program : 0;
}

ComputeProgramHandle OpenGLRenderDevice::CreateComputeProgram(ComputeProgramHandle* outHandle, const void* code,
                                                              int32_t codeSize) {
  // Cleared first, so that each failure return below leaves the caller with null instead of an old
  // handle.
  if (outHandle != nullptr) *outHandle = nullptr;
  if (!ComputeOffered()) return nullptr;
  if (code == nullptr || codeSize <= 0) {
    ORRERY_ERROR(gltext::kComputeNoText);
    return nullptr;
  }
  const GLchar* texts[1] = {static_cast<const GLchar*>(code)};
  // The explicit length means the stored text needs no terminating zero.
  const GLint lengths[1] = {codeSize};
  char log[kComputeLogBytes];
  GLsizei length = 0;
  const GLuint shader = gl::CreateShader(GL_COMPUTE_SHADER);
  gl::ShaderSource(shader, 1, texts, lengths);
  gl::CompileShader(shader);
  GLint compiled = 0;
  gl::GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == 0) {
    gl::GetShaderInfoLog(shader, kComputeLogBytes, &length, log);
    ReportLog(gltext::kComputeCompileFailed, log, length);
    gl::DeleteShader(shader);
    return nullptr;
  }
  const GLuint program = gl::CreateProgram();
  // While the shader is attached, deleting it only marks it; the driver frees it together with the
  // program.
  gl::AttachShader(program, shader);
  gl::LinkProgram(program);
  // The program keeps what it linked; the shader object is not needed.
  gl::DeleteShader(shader);
  GLint linked = 0;
  gl::GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    gl::GetProgramInfoLog(program, kComputeLogBytes, &length, log);
    ReportLog(gltext::kComputeLinkFailed, log, length);
    gl::DeleteProgram(program);
    return nullptr;
  }
  auto* made = ORRERY_NEW(GlComputeProgram, kLabelDeviceObjects);
  // Without a record nothing would remember the GL name, so the program is deleted here.
  if (made == nullptr) {
    gl::DeleteProgram(program);
    return nullptr;
  }
  made->program = program;
  auto handle = reinterpret_cast<ComputeProgramHandle>(made);
  // The out parameter and the return value are the same handle, to be destroyed once.
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Clears only the handle passed in; other copies of it dangle afterwards. A null handle is
// ignored, so a second call through the same variable does nothing.
void OpenGLRenderDevice::DestroyComputeProgram(ComputeProgramHandle* program) {
  if (program == nullptr || *program == nullptr) return;
  GlComputeProgram* made = AsProgram(*program);
  *program = nullptr;
  gl::DeleteProgram(made->program);
  ORRERY_DELETE(made, kLabelDeviceObjects);
}

void OpenGLRenderDevice::CreateComputeConstantBuffers(int32_t count, const int32_t sizes[],
                                                      ComputeConstantBufferHandle out[]) {
  if (out == nullptr) return;
  const int32_t slots = Slots(count);
  // Done before the capability check, so that the update and destroy calls can skip whatever was
  // not made.
  for (int32_t i = 0; i < slots; ++i) out[i] = nullptr;
  if (!ComputeOffered() || sizes == nullptr) return;
  // A slot that fails stays null and the next ones are still tried: sizes 64, 0 and 70000 give one
  // buffer and two nulls, since 65536 is the largest size accepted.
  for (int32_t i = 0; i < slots; ++i) {
    // An empty buffer binds nothing a program could read.
    if (sizes[i] <= 0 || sizes[i] > (1 << 16)) continue;
    auto* buffer = ORRERY_NEW(GlConstantBuffer, kLabelDeviceObjects);
    if (buffer == nullptr) continue;
    buffer->size = sizes[i];
    gl::GenBuffers(1, &buffer->name);
    gl::BindBuffer(GL_UNIFORM_BUFFER, buffer->name);
    // Reserves storage without contents; the values are undefined until an update with this slot's
    // dirty bit set.
    gl::BufferData(GL_UNIFORM_BUFFER, sizes[i], nullptr, GL_DYNAMIC_DRAW);
    out[i] = reinterpret_cast<ComputeConstantBufferHandle>(buffer);
  }
  gl::BindBuffer(GL_UNIFORM_BUFFER, 0);
}

void OpenGLRenderDevice::DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) {
  if (buffers == nullptr) return;
  for (int32_t i = 0; i < Slots(count); ++i) {
    GlConstantBuffer* buffer = AsConstantBuffer(buffers[i]);
    // The caller's entry is cleared before the null test, so destroying the same array twice is
    // harmless.
    buffers[i] = nullptr;
    if (buffer == nullptr) continue;
    gl::DeleteBuffers(1, &buffer->name);
    ORRERY_DELETE(buffer, kLabelDeviceObjects);
  }
}

void OpenGLRenderDevice::UpdateComputeConstantBuffers(int32_t bufferCount, ComputeConstantBufferHandle buffers[16],
                                                      uint32_t dirtyMask, int32_t totalSize, const void* data,
                                                      const int32_t sizes[16], const int32_t offsets[16],
                                                      const int32_t bindIndices[16]) {
  if (!ComputeOffered() || buffers == nullptr || sizes == nullptr || offsets == nullptr ||
      bindIndices == nullptr) {
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  bool refused = false;
  for (int32_t i = 0; i < Slots(bufferCount); ++i) {
    const int32_t bind = bindIndices[i];
    GlConstantBuffer* buffer = AsConstantBuffer(buffers[i]);
    // A negative bind index marks a slot to leave out. Such a slot is not uploaded either, even
    // when its dirty bit is set.
    if (bind < 0 || buffer == nullptr) continue;
    if (bind >= computeLimits_.uniformBindings) {
      // Only the first bad index of a call is reported; each one is skipped.
      if (!refused) ReportBinding("constant buffer", bind, computeLimits_.uniformBindings);
      refused = true;
      continue;
    }
    // Bound even when the contents are unchanged, because the binding points are context state
    // that another kernel's buffers may have taken over.
    gl::BindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(bind), buffer->name);
    // The bit follows the slot, not the bind index: a mask of 5 uploads slots 0 and 2.
    if ((dirtyMask & (1u << i)) == 0) continue;
    // Held in 64 bits so that offset plus size cannot overflow. With a size of 256, a buffer of
    // 128 and an offset of 192, the sum is 320; a totalSize of 256 then refuses the upload, and
    // the buffer stays bound with its old contents.
    const int64_t size = std::min(sizes[i], buffer->size);
    if (bytes == nullptr || offsets[i] < 0 || size < 0 || offsets[i] + size > totalSize) {
      ReportErrorString(FormatString(gltext::kComputeBadConstantRange, sizes[i], offsets[i], totalSize), 0, __FILE__,
                        __LINE__, kReportError);
      continue;
    }
    // BindBufferBase also bound the buffer to the general uniform target.
    if (size > 0) gl::BufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(size), bytes + offsets[i]);
  }
}

void OpenGLRenderDevice::SetComputeResources(int32_t textureCount, const int32_t textureIds[16],
                                             const int32_t textureBindIndices[16], int32_t, const int32_t[16],
                                             int32_t bufferCount, const StructuredBufferHandle bufferHandles[16],
                                             const int32_t bufferBindIndices[16], int32_t writableCount,
                                             const StructuredBufferHandle writableBuffers[16],
                                             const int32_t writableTextureIds[16],
                                             const int32_t writableBindIndices[16]) {
  if (!ComputeOffered()) return;
  // Sampler words: every texture is read with its own sampling settings
  // here, so they are not needed.
  bool refused = false;
  // One flag serves textures, buffers and writables, so a call reports at most one bad binding.
  const auto refuse = [&](const char* what, int32_t index, int32_t limit) {
    if (!refused) ReportBinding(what, index, limit);
    refused = true;
  };
  // If either array is missing the count becomes 0 and the textures are skipped; the buffers and
  // writables below do the same.
  const int32_t textures = textureIds != nullptr && textureBindIndices != nullptr ? Slots(textureCount) : 0;
  for (int32_t i = 0; i < textures; ++i) {
    const int32_t unit = textureBindIndices[i];
    if (unit < 0 || unit >= computeLimits_.textureUnits) {
      refuse("texture", unit, computeLimits_.textureUnits);
      continue;
    }
    gl::ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    // A negative id is bound as 0, which leaves the unit without a texture.
    gl::BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(std::max(textureIds[i], 0)));
    // The unit's record no longer says what is bound: the next draw binds
    // its own texture again.
    units_[unit].textureId = -1;
  }
  // Shared by read-only and writable buffers; only the writable ones ask for their counter.
  const auto bindStorage = [&](int32_t index, StructuredBufferHandle handle, bool withCounter) {
    if (index < 0 || index >= computeLimits_.storageBindings) {
      refuse("buffer", index, computeLimits_.storageBindings);
      return;
    }
    const auto found = structuredBuffers_.find(handle);
    const GlStructuredBuffer* kept = found != structuredBuffers_.end() ? &found->second : nullptr;
    // A handle that is not in the map binds 0, so the kernel does not see a buffer left there by
    // earlier work.
    const GLuint name = kept != nullptr ? kept->name : 0;
    gl::BindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(index), name);
    storageBindings_[index] = name;
    // The counter goes to the atomic counter point with the same index as the buffer. If that
    // index is past the counter limit, the buffer stays bound without its counter and nothing is
    // reported.
    if (withCounter && kept != nullptr && kept->counter != 0 && index < computeLimits_.counterBindings) {
      gl::BindBufferBase(GL_ATOMIC_COUNTER_BUFFER, static_cast<GLuint>(index), kept->counter);
    }
  };
  const int32_t buffers = bufferHandles != nullptr && bufferBindIndices != nullptr ? Slots(bufferCount) : 0;
  for (int32_t i = 0; i < buffers; ++i) bindStorage(bufferBindIndices[i], bufferHandles[i], false);
  const int32_t writables = writableBuffers != nullptr && writableTextureIds != nullptr && writableBindIndices != nullptr
                                ? Slots(writableCount)
                                : 0;
  for (int32_t i = 0; i < writables; ++i) {
    const int32_t word = writableBindIndices[i];
    // The top bit chooses the kind and the rest is the index: 0x80000002 is image unit 2, while 2
    // is storage buffer 2. The mask also rules out a negative index, so images need only the upper
    // check.
    const int32_t index = word & 0x7FFFFFFF;
    if ((static_cast<uint32_t>(word) & 0x80000000u) == 0) {
      bindStorage(index, writableBuffers[i], true);
      continue;
    }
    if (index >= computeLimits_.imageUnits) {
      refuse("writable texture", index, computeLimits_.imageUnits);
      continue;
    }
    // Binds mip level 0 for reading and writing, with texels accessed as RGBA8 whatever the
    // texture's own format is.
    gl::BindImageTexture(static_cast<GLuint>(index), static_cast<GLuint>(std::max(writableTextureIds[i], 0)), 0,
                         GL_FALSE, 0, GL_READ_WRITE, GL_RGBA8);
    // The unit no longer holds a random-write target of the draws.
    if (index < kMaxShaderWriteTargets) shaderWriteTextures_[static_cast<size_t>(index)] = 0;
  }
}

void OpenGLRenderDevice::DispatchComputeProgram(ComputeProgramHandle program, int32_t groupsX, int32_t groupsY,
                                                int32_t groupsZ) {
  if (!ComputeOffered()) {
    ORRERY_ERROR(gltext::kComputeUnsupported);
    return;
  }
  if (program == nullptr || AsProgram(program)->program == 0) {
    ORRERY_ERROR(gltext::kComputeNoProgram);
    return;
  }
  const int32_t* limits = GetComputeCapabilities().maxGroups;
  const int32_t groups[3] = {groupsX, groupsY, groupsZ};
  for (int32_t axis = 0; axis < 3; ++axis) {
    // Each axis needs at least one group and has its own limit, so 8, 0, 1 is refused as a whole
    // and nothing is dispatched.
    if (groups[axis] <= 0 || groups[axis] > limits[axis]) {
      ReportErrorString(FormatString(gltext::kComputeBadGroups, groupsX, groupsY, groupsZ, limits[0], limits[1],
                                     limits[2]),
                        0, __FILE__, __LINE__, kReportError);
      return;
    }
  }
  gl::UseProgram(AsProgram(program)->program);
  gl::DispatchCompute(static_cast<GLuint>(groupsX), static_cast<GLuint>(groupsY), static_cast<GLuint>(groupsZ));
  // Read-backs, copies, indirect draws and texture reads after this see
  // what the kernel wrote.
  gl::MemoryBarrier(GL_ALL_BARRIER_BITS);
  // The kernel's program is still current here; without this the next draw could run with it.
  RestoreDrawingProgram();
}

// The first stage holding a linked program with a positive name decides.
void OpenGLRenderDevice::RestoreDrawingProgram() {
  for (const StageBinding& stage : stages_) {
    if (stage.kind == kGpuProgramLinked && stage.glProgram > 0) {
      gl::UseProgram(static_cast<GLuint>(stage.glProgram));
      return;
    }
  }
  // No linked drawing program is set, so none is left current, not even the kernel's.
  gl::UseProgram(0);
}

}  // namespace orrery
