// The Direct3D 9 device's vertex buffers (up to four vertex streams and a
// 16-bit index buffer per mesh) and its buffer for geometry written every
// frame. No Win32 header: Direct3D objects are held untyped.
#pragma once

#include <cstdint>

#include "render/device/GpuVertexBuffer.h"

namespace orrery {

class D3D9RenderDevice;

class D3D9VertexBuffer final : public GpuVertexBuffer {
 public:
  explicit D3D9VertexBuffer(D3D9RenderDevice& device);
  ~D3D9VertexBuffer() override;

  void UpdateVertexData(const VertexBufferData& data) override;
  void UpdateIndexData(const IndexBufferData& data) override;
  void DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset, int32_t indexCount,
                   PrimitiveTopology topology, int32_t firstVertex, int32_t vertexCount) override;
  void DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                         PrimitiveTopology topology, uint32_t lowestVertex, uint32_t vertexEnd,
                         int32_t vertexCountForStatistics) override;
  void RecreateAfterContextLoss() override {}
  bool MapStream(VertexStreamMapping& mapping, int32_t stream) override;
  void UnmapStream(int32_t stream) override;
  bool UsesDeviceBufferObject() const override { return true; }
  bool IsLost() const override { return lost_; }
  uint32_t GetVertexCount() const override { return vertexCount_; }
  bool IsVertexDataRequired() const override { return true; }
  // Releases the streams Direct3D keeps in its default pool (a reset
  // would invalidate them); the owner uploads them again.
  int32_t OnDeviceReset() override;

  // For the tests: the buffer's streams' sizes and its index bytes.
  uint32_t StreamBytes(int32_t stream) const { return streamSizes_[stream & 3]; }
  uint32_t IndexBytes() const { return indexBytes_; }

 private:
  // Stream sources and declaration for a draw; false when the draw cannot
  // be made (reported).
  bool Bind(const VertexBatchLayout& layout);
  void ReleaseStream(int32_t stream);
  void ReleaseIndices();

  D3D9RenderDevice& device_;
  void* streamBuffers_[kVertexStreamCount] = {};  // IDirect3DVertexBuffer9
  uint32_t streamSizes_[kVertexStreamCount] = {};
  uint8_t streamKinds_[kVertexStreamCount] = {};
  void* indexBuffer_ = nullptr;  // IDirect3DIndexBuffer9
  uint32_t indexBytes_ = 0;
  uint32_t indexCount_ = 0;
  uint32_t highestIndex_ = 0;
  bool indicesReadable_ = false;
  VertexChannelLayout layout_{};
  void* declaration_ = nullptr;        // IDirect3DVertexDeclaration9, the device's cache owns it
  void* colourDeclaration_ = nullptr;  // with the white colour stream, made once per layout
  int32_t colourStream_ = -1;
  uint32_t vertexCount_ = 0;
  bool lost_ = false;
};

class D3D9DynamicGeometry final : public DynamicVertexBufferBase {
 public:
  explicit D3D9DynamicGeometry(D3D9RenderDevice& device) : device_(device) {}
  ~D3D9DynamicGeometry() override { ReleaseBuffers(); }

  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override;
  void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) override;
  void DrawChunk(const VertexBatchLayout& layout) override;
  void RecreateAfterContextLoss() override {}
  // Both buffers live in Direct3D's default pool: released before a reset,
  // made again by the next chunk.
  void ReleaseBuffers();

  uint32_t VertexCapacity() const { return vertexCapacity_; }
  uint32_t IndexCapacity() const { return indexCapacity_; }
  uint32_t VertexOffset() const { return vertexOffset_; }
  int32_t BaseVertex() const { return baseVertex_; }
  int32_t StartIndex() const { return startIndex_; }

 private:
  D3D9RenderDevice& device_;
  void* vertexBuffer_ = nullptr;
  void* indexBuffer_ = nullptr;
  uint32_t vertexCapacity_ = 1024 * 1024;
  uint32_t indexCapacity_ = 64 * 1024;
  uint32_t vertexOffset_ = 0;
  uint32_t indexOffset_ = 0;
  uint32_t declarationMask_ = 0xFFFFFFFFu;
  void* declaration_ = nullptr;
  int32_t baseVertex_ = 0;
  int32_t startIndex_ = 0;
  bool vertexLocked_ = false;
  bool indexLocked_ = false;
};

}  // namespace orrery
