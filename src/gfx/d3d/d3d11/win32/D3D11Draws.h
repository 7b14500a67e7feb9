// The Direct3D 11 device's draws with programs: mesh buffers through
// staging copies, input layouts per channel layout and signature, the
// constant buffers on Direct3D, and the program branch of the draw
// preparation. No Win32 header.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "gfx/d3d/d3d11/D3D11ConstantBuffers.h"
#include "render/device/GpuVertexBuffer.h"

namespace orrery {

class D3D11Program;
class D3D11RenderDevice;

// Constant buffers as Direct3D buffers: default usage, updated with
// UpdateSubresource, bound with the stage's *SSetConstantBuffers.
class D3D11ConstantBufferApi final : public d3d11::ConstantBufferBackend {
 public:
  void* CreateBuffer(int32_t nameId, uint32_t size) override;
  void UpdateBuffer(void* buffer, const uint8_t* data, uint32_t size) override;
  void BindBuffer(int32_t stage, int32_t slot, void* buffer) override;
  void ReleaseBuffer(void* buffer) override;
};

// The property-name id of the built-in fog buffer (32 bytes: the colour
// and the factor constants), bound at pixel slot 11 while both programs
// are set; no content name has a negative id.
inline constexpr int32_t kD3D11FogBufferNameId = -11;
inline constexpr uint32_t kD3D11FogBufferBytes = 32;
inline constexpr int32_t kD3D11FogBufferSlot = 11;

// What the program draws keep per device.
struct D3D11DrawState {
  D3D11DrawState() : constantBuffers(&api) {
    fogBuffer = constantBuffers.Register(kD3D11FogBufferNameId, kD3D11FogBufferBytes);
  }
  int32_t fogBuffer = -1;
  ~D3D11DrawState();
  D3D11ConstantBufferApi api;
  d3d11::ConstantBufferSet constantBuffers;
  // The program of each stage (1 vertex ... 5 domain) of the set last
  // given, and the shader last set for each stage.
  D3D11Program* programs[6] = {};
  void* appliedShaders[6] = {};
  // The input signature of the fixed-function pair drawn last.
  const std::vector<uint8_t>* fixedSignature = nullptr;
  bool shadersApplied = false;
  // Input layouts by the six channel records and the signature.
  std::map<std::pair<std::array<uint32_t, 6>, const void*>, void*> layouts;
  void* appliedLayout = nullptr;
  uint32_t appliedTopology = 0;
  // Bytes of 0xFF bound with stride 4 as the colour of meshes without
  // colours: opaque white, sized for the largest mesh drawn so far.
  void* missingChannel = nullptr;
  uint32_t missingChannelBytes = 0;
  int32_t layoutsMade = 0;
};

// A mesh's buffers: four streams with permanent staging twins, the index
// buffer (16-bit) and the CPU copy of strip and quad indices.
class D3D11VertexBuffer final : public GpuVertexBuffer {
 public:
  explicit D3D11VertexBuffer(D3D11RenderDevice& device) : device_(device) {}
  ~D3D11VertexBuffer() override;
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
  uint32_t GetVertexCount() const override { return vertexCount_; }
  int32_t GetRuntimeMemorySize() const override;

  void* StreamBuffer(int32_t stream) const { return apiStreams_[stream & 3]; }
  void* StagingBuffer(int32_t stream) const { return staging_[stream & 3]; }
  void* IndexBuffer() const { return indexBuffer_; }
  uint32_t IndexBytes() const { return indexBytes_; }
  const std::vector<uint16_t>& CpuIndices() const { return cpuIndices_; }

 private:
  void ReleaseStream(int32_t stream);
  // Binds the streams and the input layout; false when there is nothing
  // to draw from.
  bool BindStreamsAndLayout();
  // Strips and quads the bound stages cannot draw as they are, converted
  // into the shared dynamic index buffer (D3D11DynamicBuffers.cpp).
  bool NeedsConversion(int32_t topology) const;
  void DrawConverted(uint32_t firstIndex, int32_t indexCount, PrimitiveTopology topology, int32_t vertexCount);
  bool DrawThroughSharedIndices(const uint16_t* indices, int32_t indexCount, PrimitiveTopology topology,
                                int32_t vertexCount);
  int32_t WriteConvertedIndices(const uint16_t* indices, int32_t indexCount, int32_t topology, bool tessellating,
                                int32_t* drawTopology, uint32_t* startIndex);

  D3D11RenderDevice& device_;
  void* apiStreams_[4] = {};
  void* staging_[4] = {};
  uint32_t streamBytes_[4] = {};
  VertexChannelLayout layout_{};
  uint32_t vertexCount_ = 0;
  void* indexBuffer_ = nullptr;
  uint32_t indexBytes_ = 0;
  std::vector<uint16_t> cpuIndices_;
  bool hasColours_ = false;
};

}  // namespace orrery
