// The fixed-function OpenGL ES device's vertex buffers: system memory with
// a GL buffer copy while no stream is dynamic (drawn as client arrays from
// system memory otherwise), and the dynamic buffer for geometry written
// every frame, drawn from its own scratch memory as client arrays.
#pragma once

#include <cstdint>

#include "render/device/GpuVertexBuffer.h"
#include "shader/vertex/SystemMemoryVertexBuffer.h"

namespace orrery {

class GlesFixedRenderDevice;

class GlesFixedVertexBuffer final : public SystemMemoryVertexBuffer {
 public:
  explicit GlesFixedVertexBuffer(GlesFixedRenderDevice& device) : device_(device) {}
  ~GlesFixedVertexBuffer() override;
  void UpdateVertexData(const VertexBufferData& data) override;
  void UpdateIndexData(const IndexBufferData& data) override;
  void DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset, int32_t indexCount,
                   PrimitiveTopology topology, int32_t firstVertex, int32_t vertexCount) override;
  void DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                         PrimitiveTopology topology, uint32_t lowestVertex, uint32_t vertexEnd,
                         int32_t vertexCountForStatistics) override;
  void RecreateAfterContextLoss() override { UploadToGlBuffer(); }
  void UnmapStream(int32_t stream) override;
  bool UsesDeviceBufferObject() const override { return glBuffer_ != 0; }
  bool IsLost() const override;
  int32_t OnDeviceReset() override;

  uint32_t GetGlBuffer() const { return glBuffer_; }

 private:
  void UploadToGlBuffer();
  void UploadBlock();
  void DrawElements(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                    PrimitiveTopology topology, int32_t vertexCount, bool indicesChecked);
  bool CanSkipIndexCheck() const;

  GlesFixedRenderDevice& device_;
  VertexChannelDesc channels_[kVertexChannelCount] = {};
  const uint16_t* indices_ = nullptr;
  int32_t indexCount_ = 0;
  uint32_t topologyBits_ = 0;
  uint32_t highestIndex_ = 0;
  uint32_t glBuffer_ = 0;
};

class GlesFixedDynamicVertexBuffer final : public DynamicVertexBufferBase {
 public:
  explicit GlesFixedDynamicVertexBuffer(GlesFixedRenderDevice& device);
  ~GlesFixedDynamicVertexBuffer() override;
  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override;
  void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) override;
  void DrawChunk(const VertexBatchLayout& layout) override;
  void RecreateAfterContextLoss() override {}

  uint32_t GetVertexCapacity() const { return vertexCapacity_; }

 private:
  GlesFixedRenderDevice& device_;
  const uint8_t* channelPointers_[kVertexChannelCount] = {};
  uint16_t* quadIndices_ = nullptr;
  uint8_t* vertices_ = nullptr;
  uint32_t vertexCapacity_ = 0;
  uint16_t* indices_ = nullptr;
  uint32_t indexCapacity_ = 0;
};

// The quads the shared quad index array holds (65520 vertices).
inline constexpr int32_t kGlesQuadIndexQuads = 16380;

}  // namespace orrery
