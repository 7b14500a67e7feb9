// The vertex buffers the queued device hands out. A QueuedVertexBuffer keeps
// a client-side copy of its mappable streams, so that mapping a stream never
// waits for the render thread: the unmap ships the stream's bytes to the
// real buffer. The QueuedDynamicVertexBuffer stages each chunk in client
// arrays reused from frame to frame and streams it to the real device's
// dynamic buffer.
#pragma once

#include <cstdint>

#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "render/device/GpuVertexBuffer.h"
#include "shader/vertex/SystemMemoryVertexBuffer.h"

namespace orrery {

class QueuedRenderDevice;

class QueuedVertexBuffer final : public SystemMemoryVertexBuffer {
 public:
  explicit QueuedVertexBuffer(QueuedRenderDevice* device);
  ~QueuedVertexBuffer() override;

  void UpdateVertexData(const VertexBufferData& data) override;
  void UpdateIndexData(const IndexBufferData& data) override;
  void DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset, int32_t indexCount,
                   PrimitiveTopology topology, int32_t firstVertex, int32_t vertexCount) override;
  void DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                         PrimitiveTopology topology, uint32_t lowestVertex, uint32_t vertexEnd,
                         int32_t vertexCountForStatistics) override;
  void RecreateAfterContextLoss() override;
  bool MapStream(VertexStreamMapping& mapping, int32_t stream) override;
  void UnmapStream(int32_t stream) override;
  bool UsesDeviceBufferObject() const override;
  bool IsLost() const override;
  void SetNoClientCopy(bool noCopy) override { noClientCopy_ = noCopy; }
  void SetStreamMode(int32_t stream, uint8_t mode) override;
  void SetIndicesDynamic(bool dynamic) override;
  int32_t GetRuntimeMemorySize() const override;
  int32_t OnDeviceReset() override;

  BufferProxy* GetCell() const { return cell_; }

 private:
  bool Queuing() const;

  QueuedRenderDevice* device_;
  BufferProxy* cell_ = nullptr;
  bool noClientCopy_ = false;
  bool lost_ = false;
  int32_t vertexDataSize_ = 0;
  int32_t indexDataSize_ = 0;
};

class QueuedDynamicVertexBuffer final : public DynamicVertexBufferBase {
 public:
  explicit QueuedDynamicVertexBuffer(QueuedRenderDevice* device) : device_(device) {}
  ~QueuedDynamicVertexBuffer() override;

  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override;
  void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) override;
  void DrawChunk(const VertexBatchLayout& layout) override;
  void RecreateAfterContextLoss() override {}

  bool HasData() const { return hasData_; }

 private:
  QueuedRenderDevice* device_;
  int32_t requestedVertices_ = 0;
  int32_t requestedIndices_ = 0;
  uint8_t* vertexStaging_ = nullptr;
  uint32_t vertexCapacity_ = 0;
  uint16_t* indexStaging_ = nullptr;
  uint32_t indexCapacity_ = 0;
  bool hasData_ = false;
};

}  // namespace orrery
