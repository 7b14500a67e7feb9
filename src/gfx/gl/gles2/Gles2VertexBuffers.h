// The OpenGL ES 2 device's vertex buffers: system memory with GL buffer
// copies (three in rotation for dynamic streams, none in client-array
// mode), and the dynamic buffer that streams geometry written every frame
// through rings of GL buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "render/device/GpuVertexBuffer.h"
#include "shader/vertex/SystemMemoryVertexBuffer.h"

namespace orrery {

class Gles2RenderDevice;

class Gles2VertexBuffer final : public SystemMemoryVertexBuffer {
 public:
  explicit Gles2VertexBuffer(Gles2RenderDevice& device) : device_(device) {}
  ~Gles2VertexBuffer() override;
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
  bool UsesDeviceBufferObject() const override { return buffers_[current_] != 0; }
  bool IsVertexDataRequired() const override { return buffers_[0] == 0; }
  bool IsIndexDataRequired() const override { return indexBuffer_ == 0; }
  int32_t GetRuntimeMemorySize() const override {
    return static_cast<int32_t>(indexBytes_) + static_cast<int32_t>(usedSize_);
  }

  uint32_t GetBuffer(int32_t i) const { return buffers_[i % 3]; }
  uint32_t GetIndexBuffer() const { return indexBuffer_; }

 private:
  void Upload(bool sizeChanged);
  void DrawBuffers(const VertexBatchLayout& layout, const uint16_t* indices, uint32_t indexBuffer, int32_t indexCount,
                   PrimitiveTopology topology, int32_t vertexCount);

  Gles2RenderDevice& device_;
  VertexChannelDesc channels_[kVertexChannelCount] = {};
  uint32_t buffers_[3] = {0, 0, 0};
  int32_t current_ = 0;
  uint32_t indexBuffer_ = 0;
  uint32_t usage_ = 0;
  uint32_t indexBytes_ = 0;
  // The buffer's own copy of the indices: the owner frees its copy once
  // the GL index buffer exists, and quads, client arrays and context loss
  // still read them.
  std::vector<uint16_t> indices_;
  int32_t indexCount_ = 0;
  uint32_t highestIndex_ = 0;
  uint32_t uploadedSize_ = 0;
};

// Buffers of one target used in turn for streamed data.
struct StreamBufferRing {
  uint32_t target = 0;
  int32_t count = 0;
  uint32_t* ids = nullptr;
  uint32_t* sizes = nullptr;
  int32_t next = 0;
  int32_t current = -1;
  uint8_t* staging = nullptr;
  uint32_t capacity = 0;
  uint32_t pending = 0;
};

class Gles2DynamicVertexBuffer final : public DynamicVertexBufferBase {
 public:
  explicit Gles2DynamicVertexBuffer(Gles2RenderDevice& device);
  ~Gles2DynamicVertexBuffer() override;
  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override;
  void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) override;
  void DrawChunk(const VertexBatchLayout& layout) override;
  void RecreateAfterContextLoss() override;

  // Writable memory for streamed data of the target and the GL buffer to
  // draw from once written (0 in client-array mode).
  uint8_t* AcquireStreamBuffer(uint32_t target, uint32_t bytes);
  uint32_t ReleaseStreamBuffer(uint32_t bytes);

  const StreamBufferRing* GetRing(int32_t i) const { return rings_[i & 3]; }
  uint32_t GetQuadIndexBuffer() const { return quadIndexBuffer_; }
  uint32_t GetReservedVertexBytes() const { return reservedVertexBytes_; }

 private:
  StreamBufferRing* ChooseRing(uint32_t target, uint32_t bytes);
  uint8_t* Request(StreamBufferRing& ring, uint32_t bytes);
  void Finish(StreamBufferRing& ring, uint32_t bytes);
  bool ClientArrays() const;

  Gles2RenderDevice& device_;
  // Small and large vertex rings, small and large index rings.
  StreamBufferRing* rings_[4] = {};
  StreamBufferRing* vertexRing_ = nullptr;
  StreamBufferRing* indexRing_ = nullptr;
  StreamBufferRing* currentRing_ = nullptr;
  uint32_t offsets_[6] = {};
  uint16_t* quadIndices_ = nullptr;
  uint32_t quadIndexBuffer_ = 0;
  uint8_t* scratchVertices_ = nullptr;
  uint32_t scratchVertexBytes_ = 0;
  uint8_t* scratchIndices_ = nullptr;
  uint32_t scratchIndexBytes_ = 0;
  uint32_t reservedVertexBytes_ = 0;
};

// Quads the shared quad index data holds.
inline constexpr int32_t kGles2QuadIndexQuads = 16380;

}  // namespace orrery
