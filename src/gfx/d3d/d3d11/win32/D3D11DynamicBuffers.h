// The Direct3D 11 device's buffers for geometry written every frame: the
// dynamic vertex buffer and its chunks, the shared dynamic index buffer
// that converted strips and quads and caller index lists go through, the
// quad index buffer, and the recorded (immediate-mode) vertices with their
// ring. All of them are rings: a write that still fits goes behind the
// last one (no-overwrite), a write that does not starts the buffer again
// (discard), so that no draw waits for the GPU. No Win32 header.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "render/device/GpuVertexBuffer.h"

namespace orrery {

class D3D11RenderDevice;

// One recorded vertex as the twelve-element layout reads it (124 bytes):
// position, normal, colour bytes r, g, b, a, eight coordinate sets.
struct D3D11RecordedVertex {
  float position[3];
  float normal[3];
  uint8_t colour[4];
  float texCoords[8][3];
};
static_assert(sizeof(D3D11RecordedVertex) == 124, "the recorded vertex is the 124 bytes its layout reads");

// The shared dynamic index buffer: at least 32,768 bytes, written by
// requests of at most 64,000 indices.
struct D3D11SharedIndices {
  void* buffer = nullptr;  // ID3D11Buffer, dynamic, index binding
  uint32_t capacity = 0;   // bytes
  uint32_t offset = 0;     // bytes written since the last discard
  uint32_t mapped = 0;     // bytes of the open request (0: none open)
  uint32_t start = 0;      // first index of the open request
  bool reportedCut = false;
};

class D3D11DynamicVertexBuffer final : public DynamicVertexBufferBase {
 public:
  explicit D3D11DynamicVertexBuffer(D3D11RenderDevice& device) : device_(device) {}
  ~D3D11DynamicVertexBuffer() override;

  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override;
  void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) override;
  void DrawChunk(const VertexBatchLayout& layout) override;
  void RecreateAfterContextLoss() override {}

  // The quad index buffer (16,380 quads), made on first use; null when it
  // could not be made.
  void* QuadIndexBuffer();

  // What the tests read.
  uint32_t VertexCapacity() const { return vertexCapacity_; }
  uint32_t IndexCapacity() const { return indexCapacity_; }
  uint32_t VertexOffset() const { return vertexOffset_; }
  uint32_t IndexOffset() const { return indexOffset_; }
  uint32_t FirstVertex() const { return firstVertex_; }
  uint32_t FirstIndex() const { return firstIndex_; }
  bool HasQuadIndexBuffer() const { return quadIndices_ != nullptr; }
  void* VertexBufferObject() const { return vertexBuffer_; }

 private:
  void UnmapOpen();

  D3D11RenderDevice& device_;
  void* vertexBuffer_ = nullptr;  // ID3D11Buffer, dynamic, vertex binding
  void* indexBuffer_ = nullptr;   // ID3D11Buffer, dynamic, index binding
  void* quadIndices_ = nullptr;   // ID3D11Buffer, immutable
  bool quadIndicesFailed_ = false;
  uint32_t vertexCapacity_ = 0;
  uint32_t indexCapacity_ = 0;
  uint32_t vertexOffset_ = 0;
  uint32_t indexOffset_ = 0;
  uint32_t firstVertex_ = 0;
  uint32_t firstIndex_ = 0;
  bool vertexMapped_ = false;
  bool indexMapped_ = false;
  bool usesIndices_ = false;
  uint32_t reservedVertices_ = 0;
  uint32_t reservedIndices_ = 0;
};

// What the dynamic geometry keeps per device.
struct D3D11DynamicState {
  ~D3D11DynamicState();
  D3D11DynamicVertexBuffer* dynamic = nullptr;
  D3D11SharedIndices shared;
  // Recorded primitives.
  std::vector<D3D11RecordedVertex> recorded;
  D3D11RecordedVertex current{};
  int32_t recordedMode = 0;
  bool colourWasSet = false;
  // What the fixed-function branch of the draw preparation reads for a
  // recorded draw: the vertices carry no colour of their own, and each
  // unit without coordinate generation reads the coordinate set of its
  // own number.
  bool recordedColourMissing = false;
  bool recordedDraw = false;
  void* ring = nullptr;  // ID3D11Buffer of 1,015,808 bytes
  uint32_t ringOffset = 0;
  uint32_t ringFirstVertex = 0;
  // The twelve-element layouts by the vertex program's signature.
  std::map<const void*, void*> recordedLayouts;
  int32_t recordedLayoutsMade = 0;
  bool reportedLongChunk = false;
};

}  // namespace orrery
