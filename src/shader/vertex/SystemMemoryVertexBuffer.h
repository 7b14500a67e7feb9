// A device vertex buffer that keeps its vertices in system memory: the base
// of the OpenGL-family buffer classes, the null device's buffer and the
// queued device's client-side proxy.
#pragma once

#include <cstdint>

#include "render/device/GpuVertexBuffer.h"

namespace orrery {

// Stride x vertex count bytes of the stream copied from data + stream offset
// to the destination; nothing when data is null.
void CopyVertexStreamData(const VertexBufferData& data, void* destination, int32_t stream);

class SystemMemoryVertexBuffer : public GpuVertexBuffer {
 public:
  SystemMemoryVertexBuffer() = default;
  ~SystemMemoryVertexBuffer() override;

  // Re-packs the streams whose mode passes the filter (indexed by the stream
  // mode) into one 32-byte aligned block with 16 spare bytes; the block is
  // reused when the size stays the same.
  void CopyStreams(const VertexBufferData& data, const uint8_t filter[3]);
  void CopyAllStreams(const VertexBufferData& data);
  // Static streams get no space and no copy.
  void CopyMappableStreams(const VertexBufferData& data);
  void FreeData();

  uint8_t* GetStreamData(int32_t stream) const;
  void GetChannelPointers(const uint8_t* pointers[kVertexChannelCount], uint32_t strides[kVertexChannelCount]) const;
  void GetChannelOffsets(uint32_t offsets[kVertexChannelCount], uint32_t strides[kVertexChannelCount]) const;
  bool HasStreamWithMode(uint8_t mode) const;
  uint32_t GetAllocatedSize() const { return allocatedSize_; }
  uint32_t GetUsedSize() const { return usedSize_; }
  const VertexChannelLayout& GetLayout() const { return layout_; }
  uint8_t* GetData() const { return data_; }

  bool MapStream(VertexStreamMapping& mapping, int32_t stream) override;
  void UnmapStream(int32_t stream) override;
  uint32_t GetVertexCount() const override { return vertexCount_; }
  int32_t GetRuntimeMemorySize() const override { return static_cast<int32_t>(allocatedSize_); }

 protected:
  VertexChannelLayout layout_ = {};
  uint8_t* data_ = nullptr;
  uint32_t usedSize_ = 0;
  uint32_t vertexCount_ = 0;
  uint32_t allocatedSize_ = 0;
};

}  // namespace orrery
