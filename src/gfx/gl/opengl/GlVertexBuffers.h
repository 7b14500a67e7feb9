// The OpenGL device's vertex buffers: buffer objects (or system memory on a
// driver without them) with 16-bit indices, and the dynamic buffer for
// geometry written every frame. All of them draw through the device's
// client arrays.
#pragma once

#include <cstdint>

#include "core/memory/GrowableArray.h"
#include "render/device/GpuVertexBuffer.h"
#include "shader/vertex/SystemMemoryVertexBuffer.h"

namespace orrery {

class OpenGLRenderDevice;

// Sets the arrays of a batch layout from a channel layout whose pointers
// are `base` + stream offset + channel offset, then prepares the draw.
void SetArraysForLayout(OpenGLRenderDevice& device, const VertexBatchLayout& batch, const VertexChannelLayout& layout,
                        const uint8_t* base);

class GlBufferVertexBuffer final : public GpuVertexBuffer {
 public:
  explicit GlBufferVertexBuffer(OpenGLRenderDevice& device);
  ~GlBufferVertexBuffer() override;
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
  uint32_t GetVertexCount() const override { return vertexCount_; }
  int32_t GetRuntimeMemorySize() const override { return static_cast<int32_t>(vertexBytes_ + indexBytes_); }

 private:
  void Draw(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount, PrimitiveTopology topology,
            int32_t vertexCount);
  OpenGLRenderDevice& device_;
  VertexChannelLayout layout_ = {};
  uint32_t arrayBuffer_ = 0;
  uint32_t elementBuffer_ = 0;
  uint32_t vertexBytes_ = 0;
  uint32_t indexBytes_ = 0;
  uint32_t vertexCount_ = 0;
  uint32_t indexCount_ = 0;
  uint32_t highestIndex_ = 0;
};

class GlSystemMemoryVertexBuffer final : public SystemMemoryVertexBuffer {
 public:
  explicit GlSystemMemoryVertexBuffer(OpenGLRenderDevice& device) : device_(device) {}
  void UpdateVertexData(const VertexBufferData& data) override;
  void UpdateIndexData(const IndexBufferData& data) override;
  void DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset, int32_t indexCount,
                   PrimitiveTopology topology, int32_t firstVertex, int32_t vertexCount) override;
  void DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                         PrimitiveTopology topology, uint32_t lowestVertex, uint32_t vertexEnd,
                         int32_t vertexCountForStatistics) override;
  void RecreateAfterContextLoss() override {}

 private:
  OpenGLRenderDevice& device_;
  GrowableArray<uint16_t> indices_{44};
  uint32_t highestIndex_ = 0;
};

class GlDynamicVertexBuffer final : public DynamicVertexBufferBase {
 public:
  explicit GlDynamicVertexBuffer(OpenGLRenderDevice& device) : device_(device) {}
  ~GlDynamicVertexBuffer() override;
  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override;
  void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) override;
  void DrawChunk(const VertexBatchLayout& layout) override;
  void RecreateAfterContextLoss() override;

  // Whether the chunks go through buffer objects (false: client arrays, for
  // contexts without buffer objects).
  bool IsStreaming() const { return streaming_; }

  // Copies `bytes` into the vertex stream and leaves the stream's buffer
  // bound as the array buffer, returning the offset the bytes went to; false
  // when the context has no buffer objects. A chunk already released stays
  // drawable.
  bool StreamVertexBytes(const void* data, uint32_t bytes, uint32_t* offset);

 private:
  // A few buffer objects used in turn, each written front to back, one chunk
  // after another. When a chunk does not fit in the current one, a fence is
  // set after the draws issued so far and the next one is taken, once the
  // fence set when it was last left has passed: a region is never written
  // while a draw may still read it, and the storage, made once, is reused
  // frame after frame (new storage every time would be fresh pages to fault
  // in). Without fences, the single segment is orphaned instead.
  static constexpr int32_t kStreamSegments = 3;
  struct StreamSegment {
    uint32_t name = 0;
    uint32_t size = 0;
    void* fence = nullptr;  // GLsync set when the segment was last left
  };
  struct StreamBuffer {
    StreamSegment segments[kStreamSegments];
    int32_t current = 0;
    uint32_t offset = 0;
  };
  // Makes room for `bytes` in `stream` (bound to `target`), returning the
  // offset the chunk goes to in the segment left bound.
  uint32_t Reserve(StreamBuffer& stream, uint32_t target, uint32_t bytes);
  // Copies `bytes` into `stream` (mapped when the context can, else through
  // a sub-data upload), returning the offset they went to.
  uint32_t Upload(StreamBuffer& stream, uint32_t target, const void* data, uint32_t bytes);
  uint32_t CurrentName(const StreamBuffer& stream) const { return stream.segments[stream.current].name; }
  void DeleteStreams();

  OpenGLRenderDevice& device_;
  bool streaming_ = false;
  bool vertexMapped_ = false;
  StreamBuffer vertexStream_;
  StreamBuffer indexStream_;
  uint32_t chunkVertexOffset_ = 0;
  uint32_t chunkIndexOffset_ = 0;
  // The buffers the released chunk went to (the streams may have moved on
  // to their next buffers since).
  uint32_t chunkVertexBuffer_ = 0;
  uint32_t chunkIndexBuffer_ = 0;
  uint8_t* vertices_ = nullptr;
  uint32_t vertexCapacity_ = 0;
  uint16_t* indices_ = nullptr;
  uint32_t indexCapacity_ = 0;
  int32_t requestedVertices_ = 0;
  int32_t requestedIndices_ = 0;
  const uint8_t* channelPointers_[kVertexChannelCount] = {};
};

// The largest number of indices one glDrawElements call takes.
inline constexpr int32_t kGlDrawChunkIndices = 60000;

}  // namespace orrery
