// The abstract device vertex buffer that meshes, skinned renderers and the
// merging code of the device base talk to, and the abstract per-device
// buffer for geometry built every frame. The system-memory implementation
// lives in shader/vertex/SystemMemoryVertexBuffer.h.
#pragma once

#include <cstdint>

#include "render/device/RenderDeviceTypes.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {

struct VertexBatchLayout;
class GpuVertexBuffer;

// Link in a device's circular vertex-buffer list (the device owns a sentinel
// node); both links are null while the buffer is in no list.
struct VertexBufferListNode {
  VertexBufferListNode* previous = nullptr;
  VertexBufferListNode* next = nullptr;
  GpuVertexBuffer* buffer = nullptr;  // null for the sentinel

  bool IsLinked() const { return next != nullptr; }
  // Unlinks and clears both links; nothing when unlinked.
  void Unlink();
  // Links this node right after `position` (unlinking it first).
  void InsertAfter(VertexBufferListNode* position);
};

class GpuVertexBuffer {
 public:
  GpuVertexBuffer();
  // Unlinks the buffer from its device's list.
  virtual ~GpuVertexBuffer();
  GpuVertexBuffer(const GpuVertexBuffer&) = delete;
  GpuVertexBuffer& operator=(const GpuVertexBuffer&) = delete;

  // Replaces the buffer's vertices and layout.
  virtual void UpdateVertexData(const VertexBufferData& data) = 0;
  // Replaces the buffer's indices.
  virtual void UpdateIndexData(const IndexBufferData& data) = 0;
  // Draws with the buffer's own indices.
  virtual void DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset, int32_t indexCount,
                           PrimitiveTopology topology, int32_t firstVertex, int32_t vertexCount) = 0;
  // Draws with indices supplied by the caller (index merging).
  virtual void DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                                 PrimitiveTopology topology, uint32_t lowestVertex, uint32_t vertexEnd,
                                 int32_t vertexCountForStatistics) = 0;
  // The device's copy must be rebuilt after a lost OpenGL ES context.
  virtual void RecreateAfterContextLoss() = 0;
  // Write access to one stream's vertices.
  virtual bool MapStream(VertexStreamMapping& mapping, int32_t stream) = 0;
  virtual void UnmapStream(int32_t stream) = 0;
  // Whether the vertices live in a device buffer object (false for the
  // system-memory buffers).
  virtual bool UsesDeviceBufferObject() const { return false; }
  // True when the device copy was lost and the owner must upload again.
  virtual bool IsLost() const { return false; }
  // Vertices held by the buffer.
  virtual uint32_t GetVertexCount() const { return 0; }
  // False when the owner may free its own copy after uploading.
  virtual bool IsVertexDataRequired() const { return true; }
  virtual bool IsIndexDataRequired() const { return true; }
  // The queued device keeps no client-side copy of the vertices when set.
  virtual void SetNoClientCopy(bool noCopy) { (void)noCopy; }
  virtual void SetStreamMode(int32_t stream, uint8_t mode);
  virtual void SetIndicesDynamic(bool dynamic) { indicesDynamic_ = dynamic ? 1 : 0; }
  // Bytes held for this buffer.
  virtual int32_t GetRuntimeMemorySize() const { return 0; }
  // Before a device reset and when a lost device comes back. The result is
  // handed back by RenderDevice::NotifyVertexBuffersLost (0 = nothing to
  // report).
  virtual int32_t OnDeviceReset() { return 0; }

  bool IsStreamMapped(int32_t stream) const;
  uint8_t GetStreamMode(int32_t stream) const;
  bool AreIndicesDynamic() const { return indicesDynamic_ != 0; }
  const VertexStreamDesc& GetStream(int32_t stream) const { return streams_[stream & 3]; }

  VertexBufferListNode& ListNode() { return listNode_; }
  const VertexBufferListNode& ListNode() const { return listNode_; }

  // Copied in by the mesh right after it creates the buffer.
  uint8_t ownerFlag = 0;

 protected:
  VertexBufferListNode listNode_;
  VertexStreamDesc streams_[kVertexStreamCount];
  uint8_t streamMode_[kVertexStreamCount];
  uint8_t streamMapped_[kVertexStreamCount];
  uint8_t indicesDynamic_ = 0;
};

// Primitive kinds of a dynamic chunk. Kinds 0 and 3 use 16-bit indices.
enum DynamicPrimitiveKind : int32_t {
  kDynamicIndexedTriangles = 0,
  kDynamicTriangleStrip = 1,
  kDynamicQuads = 2,
  kDynamicIndexedTriangleStrip = 3,
};

constexpr bool IsIndexedDynamicKind(int32_t kind) {
  return kind == kDynamicIndexedTriangles || kind == kDynamicIndexedTriangleStrip;
}

// A device's buffer for geometry written every frame: GetChunk, write,
// ReleaseChunk, DrawChunk, in that order.
class DynamicVertexBufferBase {
 public:
  DynamicVertexBufferBase() = default;
  virtual ~DynamicVertexBufferBase() = default;
  DynamicVertexBufferBase(const DynamicVertexBufferBase&) = delete;
  DynamicVertexBufferBase& operator=(const DynamicVertexBufferBase&) = delete;

  // Hands out room for the vertices in the default format and, for the
  // indexed kinds with a non-zero index count, for 16-bit indices. The index
  // pointer may be null when the caller needs no indices.
  virtual bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                        void** outVertices, uint16_t** outIndices) = 0;
  // Records what was written; an empty chunk draws nothing.
  virtual void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) = 0;
  virtual void DrawChunk(const VertexBatchLayout& layout) = 0;
  virtual void RecreateAfterContextLoss() = 0;

  uint32_t GetChannelMask() const { return channelMask_; }
  int32_t GetStride() const { return stride_; }
  int32_t GetVertexCount() const { return vertexCount_; }
  int32_t GetIndexCount() const { return indexCount_; }
  int32_t GetPrimitiveKind() const { return primitiveKind_; }
  bool IsLocked() const { return locked_ != 0; }

  // Primitives a released chunk draws: vertices - 2, vertices / 2,
  // indices - 2 or indices / 3 by kind; 0 for an empty chunk.
  int32_t ChunkPrimitiveCount() const;

 protected:
  uint32_t channelMask_ = 0;
  int32_t stride_ = 0;
  int32_t vertexCount_ = 0;
  int32_t indexCount_ = 0;
  int32_t primitiveKind_ = 0;
  uint8_t locked_ = 0;
};

}  // namespace orrery
