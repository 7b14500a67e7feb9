// The null device (renderer kind 4): created for the windowless mode and
// whenever kind 4 is forced. The rest of the system runs unchanged on it
// while nothing is drawn: it keeps the vertex data and the dynamic geometry
// callers hand to it, answers every query with a fixed value and fills the
// capability record with a small fixed profile.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "gfx/gl/KeptDataBuffers.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "shader/vertex/SystemMemoryVertexBuffer.h"

namespace orrery {

// Keeps a system-memory copy of the non-static streams; draws nothing.
class NullVertexBuffer final : public SystemMemoryVertexBuffer {
 public:
  // The copying is done by the system-memory base class, so the data can be read back without a
  // graphics context.
  void UpdateVertexData(const VertexBufferData& data) override { CopyMappableStreams(data); }
  // Indices are dropped, because the draw methods that would use them are empty.
  void UpdateIndexData(const IndexBufferData&) override {}
  void DrawIndexed(const VertexBatchLayout&, uint32_t, int32_t, PrimitiveTopology, int32_t, int32_t) override {}
  void DrawCustomIndexed(const VertexBatchLayout&, const uint16_t*, int32_t, PrimitiveTopology, uint32_t, uint32_t,
                         int32_t) override {}
  void RecreateAfterContextLoss() override {}
};

// Hands out scratch blocks that only grow; drawing a chunk draws nothing.
class NullDynamicVertexBuffer final : public DynamicVertexBufferBase {
 public:
  NullDynamicVertexBuffer() = default;
  // Needed because the two blocks are raw pointers that nothing else frees.
  ~NullDynamicVertexBuffer() override;

  // Returns false only when a block that is needed could not be had. The caller fills the blocks
  // and then calls ReleaseChunk with the counts it wrote.
  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override;
  // Takes the counts really written and clears the channel mask when the chunk turns out empty.
  void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) override;
  void DrawChunk(const VertexBatchLayout&) override {}
  // The blocks are plain memory and do not depend on a context, so there is nothing to rebuild.
  void RecreateAfterContextLoss() override {}

  // The four getters show the scratch memory itself. A block pointer goes stale once a larger
  // chunk is requested.
  void* GetVertexBlock() const { return vertexBlock_; }
  uint32_t GetVertexCapacity() const { return vertexCapacity_; }
  void* GetIndexBlock() const { return indexBlock_; }
  uint32_t GetIndexCapacity() const { return indexCapacity_; }

 private:
  void* vertexBlock_ = nullptr;
  // Bytes in vertexBlock_, and 0 exactly when there is no block. GrowBlock relies on this pairing,
  // so change both together.
  uint32_t vertexCapacity_ = 0;
  void* indexBlock_ = nullptr;
  // Also in bytes, not indices: room for 300 indices is 600.
  uint32_t indexCapacity_ = 0;
};

// State setters are empty and their getters return constants, so a value that was set is not read
// back. What the device does remember is the in-frame flag, the dynamic buffer, the structured
// buffers, the shader-write slots and the last indirect draw.
class NullRenderDevice final : public RenderDevice {
 public:
  NullRenderDevice();
  ~NullRenderDevice() override;

  void ForgetCachedState() override {}
  void Clear(int32_t, const float[4], float, int32_t) override {}
  void SetFlipProjectionY(bool) override {}
  // Stays false even after SetFlipProjectionY(true), so code that saves and restores the setting
  // carries false through.
  bool GetFlipProjectionY() override { return false; }
  BlendStateHandle CreateBlendState(const BlendStateDesc*) override;
  DepthStateHandle CreateDepthState(const DepthStateDesc*) override;
  StencilStateHandle CreateStencilState(const StencilStateDesc*) override;
  RasterStateHandle CreateRasterState(const RasterStateDesc*) override;
  // Handles are ignored, which is why one shared record per kind of state is enough for the Create
  // methods.
  void SetBlendState(BlendStateHandle, float) override {}
  void SetRasterState(RasterStateHandle) override {}
  void SetDepthState(DepthStateHandle) override {}
  void SetStencilState(StencilStateHandle, int32_t) override {}
  void SetFramebufferSrgbConversion(bool) override {}
  bool GetFramebufferSrgbConversion() override { return false; }
  void SetReverseWinding(bool) override {}
  void SetLineFillMode(bool) override {}
  bool GetLineFillMode() override { return false; }
  // Called once per draw; both of its parts do nothing here, so the two
  // further calls of the base are skipped.
  void SetWorldMatrixAndType(const float[16], int32_t) override {}
  void SetWorldMatrix(const float[16]) override {}
  void SetViewMatrix(const float[16]) override {}
  void SetProjectionMatrix(const float[16]) override {}
  // Writes into the caller's array, which must have room for 16 floats; the next four return
  // pointers to static data that the caller must not free.
  void GetWorldViewMatrix(float out[16]) override;
  const float* GetWorldMatrix() override;
  const float* GetViewMatrix() override;
  const float* GetProjectionMatrix() override;
  const float* GetViewProjectionMatrix() override;
  void SetNormalizationMode(int32_t, bool) override {}
  void SetLightingState(bool, bool, int32_t) override {}
  void SetMaterial(const float[4], const float[4], const float[4], const float[4], float) override {}
  void SetColor(const float[4]) override {}
  void SetViewport(int32_t, int32_t, int32_t, int32_t) override {}
  // Gives 0, 0, 1, 1 whatever SetViewport was passed. The last two are 1 and not 0, so a ratio
  // taken from them is defined.
  void GetViewport(int32_t out[4]) override { UnitRect(out); }
  void SetScissorRect(int32_t, int32_t, int32_t, int32_t) override {}
  void DisableScissor() override {}
  bool IsScissorEnabled() override { return false; }
  // The same fixed rectangle as the viewport, even though IsScissorEnabled is false.
  void GetScissorRect(int32_t out[4]) override { UnitRect(out); }
  TextureCombinerHandle CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t,
                                               const TextureCombinerStage*, const MaterialPropertySheet*, bool,
                                               bool) override;
  void DestroyTextureCombiners(TextureCombinerHandle* combiners) override;
  // Receives the shared placeholder from CreateTextureCombiners, which carries no settings to
  // apply.
  void ApplyTextureCombiners(TextureCombinerHandle, const MaterialPropertySheet*) override {}
  void SetTexture(int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
  void ApplySamplerSettings(int32_t, int32_t, int32_t, int32_t, int32_t, bool, const uint8_t*) override {}
  void SetTexCoordTransform(int32_t, int32_t, int32_t, bool, const float[16]) override {}
  void SetPropertyOverrides(const PropertyValueBlock*) override {}
  bool IsCapabilityEnabled(int32_t) override { return false; }
  void ReleaseProgramConstantBlock(ProgramConstantBlockHandle) override {}
  void CreateProgramConstantBlock(int32_t, int32_t) override {}
  void TurnOffLightsFrom(int32_t) override {}
  void SetLight(int32_t, const FixedLightDesc*) override {}
  void SetAmbientLight(const float[4]) override {}
  void ConfigureFog(const FogDesc*) override {}
  void TurnOffFog() override {}
  // The device keeps the buffer registered until DeleteVertexBuffer, which accepts null.
  GpuVertexBuffer* CreateVertexBuffer() override;
  void DeleteVertexBuffer(GpuVertexBuffer* buffer) override;
  // The same object is returned on each call and belongs to the device; callers must not delete
  // it.
  DynamicVertexBufferBase* GetDynamicVertexBuffer() override;
  // Returns null and sets outHandle to null, the same as the depth version, so code that needs a
  // surface must cope with having none.
  TargetSurfaceHandle CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int32_t, int32_t) override;
  TargetSurfaceHandle CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t, int32_t, int32_t, int32_t,
                                               int32_t) override;
  void DestroyTargetSurface(TargetSurfaceHandle* surface) override;
  // Surface handles from this device are null, so binding, discarding and resolving have nothing
  // to act on.
  void BindTargetSurfacesSimple(int32_t, TargetSurfaceHandle*, TargetSurfaceHandle, int32_t) override {}
  void DiscardTargetSurface(TargetSurfaceHandle) override {}
  void ResolveTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle) override {}
  TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t) override;
  TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) override;
  void SetTargetSurfaceFlags(TargetSurfaceHandle, int32_t, int32_t) override {}
  void FreeTextureId(int32_t) override {}
  // The pixel pointer is not read, so no copy of texture data exists on this device and the update
  // and release methods need no bookkeeping.
  void LoadTexture2DData(int32_t, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t) override {}
  void UpdateTexture2DRegion(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t) override {}
  void LoadCubeTextureData(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t) override {}
  void LoadVolumeTextureData(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t) override {}
  void ReleaseTexture(int32_t) override {}
  PresentPoint GetPresentPoint() override { return 0; }
  // The in-frame flag is kept so that frame scopes behave as on any device.
  void BeginFrame() override { SetInsideFrame(true); }
  // Must follow BeginFrame; without it the base would go on reporting an open frame.
  void EndFrame() override { SetInsideFrame(false); }
  void PresentFrame() override {}
  // The device has no context to lose, so the check and the recovery below both report success at
  // once.
  bool IsDeviceValid() override { return true; }
  bool HandleDeviceLoss() override { return true; }
  void FinishRendering() override {}
  void Reserved98() override {}
  void FlushAndWait() override {}
  // Each fence is 0 and WaitForFence returns at once, since there is no queued work to wait for.
  int32_t InsertFence() override { return 0; }
  void WaitForFence(int32_t) override {}
  void ReleaseMeshBuffers(MeshBuffersHandle) override {}
  void ClaimDeviceForThread() override {}
  void ReturnDeviceFromThread() override {}
  void AddRecordedVertex(float, float, float) override {}
  void SetRecordedNormal(float, float, float) override {}
  void SetRecordedColor(float, float, float, float) override {}
  void SetRecordedTexCoordAllUnits(float, float, float) override {}
  void SetRecordedTexCoord(int32_t, float, float, float) override {}
  void BeginRecordedPrimitives(PrimitiveTopology) override {}
  void EndRecordedPrimitives() override {}
  // Refusing the capture tells the caller that no state is being recorded; EndStateCapture
  // likewise returns false and leaves the record untouched.
  bool BeginStateCapture(int32_t) override { return false; }
  bool EndStateCapture(StateCaptureRecord*) override { return false; }
  // False means that no pixels were copied, and the image keeps its old contents. The texture
  // version below behaves the same way.
  bool CopyPixelsToImage(int32_t, int32_t, int32_t, int32_t, ImageReference*) override { return false; }
  bool CopyPixelsToTextureImage(int32_t, int32_t, int32_t, int32_t, void*, int32_t, int32_t) override { return false; }
  void CopyFramebufferToTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle, int32_t, int32_t, int32_t,
                                      int32_t) override {}
  void PrepareDraw(bool) override {}
  void Reserved118() override {}
  bool UsesTexCoordArrays() override { return false; }
  bool UsesTexCoordArray(int32_t) override { return false; }
  bool UsesSecondTexCoordArrays() override { return false; }
  bool UsesSecondTexCoordArray(int32_t) override { return false; }
  void NotifyContextChanged(void*) override {}
  void Reserved129() override {}
  // Width and height stay 0 whatever SetTargetSize was given, so they cannot serve as a divisor.
  int32_t GetTargetWidth() override { return 0; }
  int32_t GetTargetHeight() override { return 0; }
  void SetTargetSize(int32_t, int32_t) override {}
  void SetScreenSize(int32_t, int32_t) override {}
  int32_t GetDefaultTargetFormat() override { return 0; }
  int32_t GetDefaultHighRangeTargetFormat() override { return 0; }
  // The device itself stands for the native device.
  void* GetApiDeviceHandle() override { return this; }
  // There is no native texture behind an id, so null is returned for each one.
  void* GetApiTextureHandle(int32_t) override { return nullptr; }
  void SetComputeOption(int32_t) override {}
  // Structured buffers are kept in memory, so that what is set can be read
  // back and the counts of an indirect draw seen, with nothing drawn.
  void SetStructuredBufferData(StructuredBufferHandle buffer, const void* data, int32_t size) override;
  void GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) override;
  void CopyStructuredBufferCounter(StructuredBufferHandle source, StructuredBufferHandle destination,
                                   int32_t byteOffset) override;
  void BindShaderWriteTexture(int32_t, int32_t) override {}
  // Valid slots are 0 to 7; other indices are ignored. The buffer must already have been created,
  // or the slot is set to 0.
  void BindShaderWriteBuffer(int32_t index, StructuredBufferHandle buffer) override;
  // Empties the slots only; the buffers that were bound stay in the store.
  void ClearShaderWriteBindings() override { shaderWriteBuffers_.fill(0); }
  void DestroyComputeProgram(ComputeProgramHandle* program) override;
  void CreateComputeConstantBuffers(int32_t count, const int32_t[], ComputeConstantBufferHandle out[]) override;
  // Nothing to free, because the create method only hands its array to the clearing helper.
  void DestroyComputeConstantBuffers(int32_t, ComputeConstantBufferHandle[]) override {}
  void CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride, int32_t flags) override;
  // Also takes the handle out of the shader-write slots.
  void ReleaseStructuredBuffer(StructuredBufferHandle buffer) override;
  void SetComputeResources(int32_t, const int32_t[16], const int32_t[16], int32_t, const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], const int32_t[16]) override {}
  // No program runs, so a dispatch leaves the kept buffers as they were.
  void DispatchComputeProgram(ComputeProgramHandle, int32_t, int32_t, int32_t) override {}
  // A direct draw leaves no trace; only the indirect form below is counted and recorded.
  void DrawWithoutVertexData(int32_t, int32_t, int32_t) override {}
  void DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle argumentsBuffer,
                                     int32_t byteOffset) override;
  void ResetCameraState() override {}
  void SetRenderThreadMode(bool) override {}
  // Accepts each stage, in line with CreateTextureCombiners handing back a set-up for any input.
  bool IsCombinerStageSupported(int32_t) override { return true; }
  void ApplyResolvedTextureCombiners(TextureCombinerHandle, const DeviceTextureRecord*,
                                     const CombinerExtraValue*) override {}
  void SetResolvedGpuPrograms(GpuProgram* const[kProgramStageCount], void* const[kProgramStageCount]) override {}
  void PrepareGpuProgramLayout(GpuProgram*, int32_t) override {}

  // What the structured-buffer operations left behind (tests read it).
  using KeptBuffer = KeptDataBuffers::Buffer;
  // The pointer leads into the device's store, so do not keep it across a release of that buffer.
  const KeptBuffer* FindKeptBuffer(StructuredBufferHandle buffer) const { return buffers_.Find(buffer); }
  size_t GetKeptBufferCount() const { return buffers_.Count(); }
  // Returns 0 both for an empty slot and for an index outside 0 to 7.
  StructuredBufferHandle GetShaderWriteBuffer(int32_t index) const {
    return index >= 0 && index < static_cast<int32_t>(shaderWriteBuffers_.size())
               ? shaderWriteBuffers_[static_cast<size_t>(index)]
               : 0;
  }
  // The draw an indirect draw would make: the four counts read from the
  // buffer at the offset (vertices, instances, first vertex, first
  // instance); the buffer is 0 when the arguments could not be read.
  struct IndirectDraw {
    // Topology and byteOffset are stored as passed, even when the arguments turn out to be
    // unreadable.
    int32_t topology;
    StructuredBufferHandle buffer;
    int32_t byteOffset;
    // All zero when the buffer is 0, so check the buffer before reading a zero count as a real
    // one.
    uint32_t counts[4];
  };
  int32_t GetIndirectDrawCount() const { return indirectDrawCount_; }
  // Refers to the member itself, so the next indirect draw changes what a held reference shows.
  // Copy it to compare two draws.
  const IndirectDraw& GetLastIndirectDraw() const { return lastIndirectDraw_; }

 private:
  static void UnitRect(int32_t out[4]) {
    out[0] = 0;
    out[1] = 0;
    out[2] = 1;
    out[3] = 1;
  }

  NullDynamicVertexBuffer* dynamicBuffer_ = nullptr;
  KeptDataBuffers buffers_;
  // Zero means empty. BindShaderWriteBuffer and ReleaseStructuredBuffer together keep stale
  // handles out of this array.
  std::array<StructuredBufferHandle, 8> shaderWriteBuffers_{};
  // Counts from the creation of the device and is not reset per frame.
  int32_t indirectDrawCount_ = 0;
  IndirectDraw lastIndirectDraw_{};
};

// Fills the capability record with the null device's profile.
void NullDeviceFillCaps();
// The device, or null when its memory cannot be had.
RenderDevice* CreateNullRenderDevice();

// The null device's capability texts.
inline constexpr const char* kNullRendererName = "Null Device";            // 11 characters
inline constexpr const char* kNullVendorName = "Orrery Null Vendor";       // 18
inline constexpr const char* kNullVersionText = "1.0";                     // 3
// This text, not the shorter one above, is what the start-up log prints as the version.
inline constexpr const char* kNullVersionDisplayText = "NullDevice 1.0";  // 14
inline constexpr const char* kNullDriverText = "(none)";                   // 6
// The same amount that DetectOpenGLCapabilities assumes when the display facts give no size.
inline constexpr float kNullVideoMemoryMB = 64.0f;

}  // namespace orrery
