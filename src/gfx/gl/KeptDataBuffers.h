// GPU data buffers kept in system memory, for the devices that have no
// buffers of their own on the GPU (the null device and both OpenGL ES
// devices): what a script sets is what it reads back, and the hidden
// counter of append and counter buffers stays zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class KeptDataBuffers {
 public:
  struct Buffer {
    int32_t count;
    int32_t stride;
    int32_t flags;
    std::vector<uint8_t> bytes;
    uint32_t counter;  // the hidden counter of append and counter buffers
  };

  // Makes (or makes again, zero-filled) the buffer of the handle; a size
  // that is not sane makes none.
  void Create(StructuredBufferHandle buffer, int32_t count, int32_t stride, int32_t flags);
  void Release(StructuredBufferHandle buffer);
  // Copies at most the buffer's size; unknown handles do nothing.
  void Set(StructuredBufferHandle buffer, const void* data, int32_t size);
  void Get(StructuredBufferHandle buffer, void* out, int32_t size) const;
  // Writes the source's counter into the destination at a 4-aligned offset
  // that leaves room for it.
  void CopyCounter(StructuredBufferHandle source, StructuredBufferHandle destination, int32_t byteOffset);
  const Buffer* Find(StructuredBufferHandle buffer) const;
  bool Has(StructuredBufferHandle buffer) const { return Find(buffer) != nullptr; }
  size_t Count() const { return buffers_.size(); }
  void Clear() { buffers_.clear(); }

 private:
  std::map<StructuredBufferHandle, Buffer> buffers_;
};

}  // namespace orrery
