// Structured buffers of the desktop OpenGL device: shader storage buffers
// addressed by the handles the device base hands out, read back
// synchronously, bound for the materials' storage blocks and read as the
// arguments of draws without vertex data.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/log/Log.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// The counts an indirect draw reads: vertices, instances, first vertex,
// first instance.
constexpr int64_t kIndirectArgumentBytes = 16;
// The most bytes one buffer may take (the script entries refuse larger).
constexpr int64_t kMaxBufferBytes = int64_t{1} << 28;

// Allocates the storage of the buffer currently bound to target and fills it in the same call. A
// null data pointer would allocate it too, but leave the contents undefined.
void FillZero(GLenum target, int64_t bytes) {
  const std::vector<uint8_t> zeros(static_cast<size_t>(bytes), 0);
  gl::BufferData(target, static_cast<GLsizeiptr>(bytes), zeros.data(), GL_DYNAMIC_DRAW);
}

}  // namespace

// An unknown handle gives name 0 and, when asked for, a size of 0, so callers can test the name
// alone.
uint32_t OpenGLRenderDevice::GetStructuredBufferName(StructuredBufferHandle buffer, int64_t* byteSize) const {
  const auto found = structuredBuffers_.find(buffer);
  if (found == structuredBuffers_.end()) {
    if (byteSize != nullptr) *byteSize = 0;
    return 0;
  }
  if (byteSize != nullptr) *byteSize = found->second.byteSize;
  return found->second.name;
}

void OpenGLRenderDevice::CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride,
                                                int32_t flags) {
  // The product is taken in 64 bits because two valid int32 values can overflow 32: 65536 elements
  // of 65536 bytes make 2^32, which then fails the size limit instead of wrapping to 0.
  const int64_t bytes = static_cast<int64_t>(count) * stride;
  if (GetGraphicsCapabilities().hasStructuredBuffers == 0 || buffer == 0 || count <= 0 || stride <= 0 ||
      bytes > kMaxBufferBytes) {
    return;
  }
  // Creating a handle a second time replaces its buffer. Without this release the assignment at
  // the end would overwrite the old OpenGL names and leave those buffers undeleted.
  ReleaseStructuredBuffer(buffer);
  GlStructuredBuffer kept = {0, 0, bytes};
  // New buffers start zeroed, as the other devices' do.
  gl::GenBuffers(1, &kept.name);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, kept.name);
  FillZero(GL_SHADER_STORAGE_BUFFER, bytes);
  // Flag values 2 and 4 each ask for a counter, kept in a four-byte buffer of its own. Without one
  // the counter name stays 0, and CopyStructuredBufferCounter refuses this buffer as a source.
  if ((flags & 6) != 0) {
    gl::GenBuffers(1, &kept.counter);
    gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, kept.counter);
    FillZero(GL_SHADER_STORAGE_BUFFER, sizeof(uint32_t));
  }
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  structuredBuffers_[buffer] = kept;
}

void OpenGLRenderDevice::ReleaseStructuredBuffer(StructuredBufferHandle buffer) {
  const auto found = structuredBuffers_.find(buffer);
  if (found == structuredBuffers_.end()) return;
  for (size_t unit = 0; unit < shaderWriteBuffers_.size(); ++unit) {
    if (shaderWriteBuffers_[unit] == buffer) shaderWriteBuffers_[unit] = 0;
  }
  // OpenGL may hand a deleted name out again. If the old name stayed recorded here,
  // BindStorageBuffer would take a new buffer with that name for one already bound and skip the
  // bind.
  for (auto& binding : storageBindings_) {
    if (binding.second == found->second.name) binding.second = 0;
  }
  // Deleting a buffer unbinds it from every binding point.
  gl::DeleteBuffers(1, &found->second.name);
  if (found->second.counter != 0) gl::DeleteBuffers(1, &found->second.counter);
  structuredBuffers_.erase(found);
}

void OpenGLRenderDevice::SetStructuredBufferData(StructuredBufferHandle buffer, const void* data, int32_t size) {
  const auto found = structuredBuffers_.find(buffer);
  if (found == structuredBuffers_.end() || data == nullptr || size <= 0) return;
  // Writes start at offset 0 and are cut to the buffer's size: 100 bytes sent to a 64-byte buffer
  // write 64, and 16 bytes leave the other 48 unchanged.
  const int64_t n = std::min<int64_t>(size, found->second.byteSize);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, found->second.name);
  gl::BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(n), data);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

void OpenGLRenderDevice::GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) {
  const auto found = structuredBuffers_.find(buffer);
  if (found == structuredBuffers_.end() || out == nullptr || size <= 0) return;
  // Bytes of out beyond the buffer's size are left untouched, and an unknown handle leaves all of
  // out untouched, so the caller can't rely on this call to initialise it.
  const int64_t n = std::min<int64_t>(size, found->second.byteSize);
  // Programs' writes are not ordered with later reads without a barrier.
  gl::MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, found->second.name);
  gl::GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(n), out);
  gl::BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

void OpenGLRenderDevice::CopyStructuredBufferCounter(StructuredBufferHandle source, StructuredBufferHandle destination,
                                                     int32_t byteOffset) {
  const auto from = structuredBuffers_.find(source);
  const auto to = structuredBuffers_.find(destination);
  if (from == structuredBuffers_.end() || to == structuredBuffers_.end() || from->second.counter == 0) return;
  // The last allowed offset is four bytes before the end: in a 16-byte destination 12 fits and 16
  // is refused. The 64-bit sum can't overflow for a large offset.
  if (byteOffset < 0 || byteOffset % 4 != 0 || byteOffset + int64_t{4} > to->second.byteSize) return;
  gl::MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_ATOMIC_COUNTER_BARRIER_BIT);
  // The copy runs between two buffers without passing through client memory. With byteOffset 4,
  // the count lands in the instance count of an indirect draw's arguments.
  gl::BindBuffer(GL_COPY_READ_BUFFER, from->second.counter);
  gl::BindBuffer(GL_COPY_WRITE_BUFFER, to->second.name);
  gl::CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, byteOffset, sizeof(uint32_t));
  gl::BindBuffer(GL_COPY_READ_BUFFER, 0);
  gl::BindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

void OpenGLRenderDevice::BindStorageBuffer(int32_t bindingPoint, StructuredBufferHandle buffer) {
  if (GetGraphicsCapabilities().hasStructuredBuffers == 0 || bindingPoint < 0) return;
  // An unknown handle resolves to name 0, which unbinds the point.
  const uint32_t name = GetStructuredBufferName(buffer);
  auto [slot, added] = storageBindings_.try_emplace(bindingPoint, 0u);
  if (!added && slot->second == name) return;
  gl::BindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(bindingPoint), name);
  slot->second = name;
}

void OpenGLRenderDevice::DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle argumentsBuffer,
                                                       int32_t byteOffset) {
  static constexpr GLenum kModes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_QUADS, GL_LINES, GL_LINE_STRIP, GL_POINTS};
  // Topology indexes kModes directly, so this range has to change together with the table's six
  // entries.
  if (GetGraphicsCapabilities().hasIndirectDraw == 0 || topology < 0 || topology > 5) return;
  int64_t bytes = 0;
  const uint32_t name = GetStructuredBufferName(argumentsBuffer, &bytes);
  // All 16 argument bytes must lie inside the buffer: with 32 bytes, offset 16 is accepted and 20
  // is refused. OpenGL also requires the offset to be a multiple of 4.
  if (name == 0 || byteOffset < 0 || byteOffset % 4 != 0 || byteOffset + kIndirectArgumentBytes > bytes) return;
  UnbindBuffers();
  BeginArrays();
  ApplyArrayEnables();
  PrepareDraw(false);
  // The counts may have been written by programs.
  gl::MemoryBarrier(GL_COMMAND_BARRIER_BIT);
  gl::BindBuffer(GL_DRAW_INDIRECT_BUFFER, name);
  // While a buffer is bound to GL_DRAW_INDIRECT_BUFFER the pointer argument is read as a byte
  // offset into it, hence the cast from an integer.
  gl::DrawArraysIndirect(kModes[topology], reinterpret_cast<const void*>(static_cast<uintptr_t>(byteOffset)));
  gl::BindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
}

}  // namespace orrery
