// The queued device: the RenderDevice the rest of the program holds when a
// real device runs behind a command queue. With a render thread every call
// that must run where the graphics context lives is written as a command
// into an 8 MiB ring and performed by the RenderCommandWorker on its own
// thread, at most one frame behind; queries answer from client-side caches,
// from the real device where that is safe without synchronisation, or wait
// for the worker. Without a render thread (or while another thread holds a
// claim) calls go straight to the real device.
//
// The calls are defined in one file per device area, each beside the file
// of the same area name where the worker performs its commands:
// QueuedState.cpp, QueuedTargetsAndTextures.cpp, QueuedDraws.cpp,
// QueuedVertexBuffers.cpp, QueuedCompute.cpp, QueuedPrograms.cpp,
// QueuedRecording.cpp and QueuedFrames.cpp (WorkerState.cpp ...).
#pragma once

#include <cstdint>
#include <vector>

#include "core/threads/RingBuffer.h"
#include "gfx/gl/queue/PropertyPatchList.h"
#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "gfx/gl/queue/RenderCommandStream.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/RenderDevice.h"

namespace orrery {

class RenderCommandWorker;
class QueuedDynamicVertexBuffer;
class RecordedCommandBuffer;
struct StateCaptureRecord;

class QueuedRenderDevice final : public RenderDevice {
 public:
  explicit QueuedRenderDevice(bool threaded);
  ~QueuedRenderDevice() override;

  // Takes the real device over: its kind and clip-space flags, its target
  // size; with a render thread, the worker's thread starts and owns the
  // graphics context from now on.
  bool AttachRealDevice(RenderDevice* real);

  RenderDevice* GetRealDevice() const { return real_; }
  RenderCommandWorker* GetWorker() const { return worker_; }
  bool IsThreaded() const { return threaded_; }
  bool IsQueuing() const { return queuing_; }
  RingBuffer& GetCommandRing() { return ring_; }
  CommandWriter& GetWriter() { return out_; }
  int32_t GetFenceCounter() const { return fenceCounter_; }

  // While it lives, commands go into the command ring even when a
  // recording is open (calls that wait for the render thread, objects that
  // must exist before the recording is replayed).
  class RingScope {
   public:
    explicit RingScope(QueuedRenderDevice& device);
    ~RingScope();
    RingScope(const RingScope&) = delete;
    RingScope& operator=(const RingScope&) = delete;

   private:
    QueuedRenderDevice& device_;
    RingBuffer* previous_;
    bool previousRecording_;
  };

  // Recording (BeginStateCapture opens one): ends it and hands the buffer
  // over (one reference); false and null when nothing could be recorded or
  // the recording holds a call that cannot be replayed.
  bool EndRecording(StateCaptureRecord** out);
  bool IsRecording() const { return recording_; }
  bool IsRecordingReplayable() const { return !notRecordable_; }
  // Recordings ended so far, and how many of them were kept.
  int32_t GetEndedRecordingCount() const { return endedRecordings_; }
  int32_t GetKeptRecordingCount() const { return keptRecordings_; }
  // Replays a recording: through the ring with a render thread, into the
  // open recording while one is open, else on the calling thread.
  void PlayRecording(RecordedCommandBuffer* buffer);

  // Refused-call reporting: a call whose arguments could overrun a record or
  // a block is reported once here and never written.
  bool RefuseCall(const char* operation, int64_t value);
  int32_t GetRefusedCallCount() const { return refusedCalls_; }

  // --- RenderDevice ---
  void ForgetCachedState() override;
  void SetMaxQueuedFrames(int32_t count) override;
  void Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) override;
  void SetFlipProjectionY(bool flip) override;
  bool GetFlipProjectionY() override { return flipProjectionY_; }
  BlendStateHandle CreateBlendState(const BlendStateDesc* desc) override;
  DepthStateHandle CreateDepthState(const DepthStateDesc* desc) override;
  StencilStateHandle CreateStencilState(const StencilStateDesc* desc) override;
  RasterStateHandle CreateRasterState(const RasterStateDesc* desc) override;
  void SetBlendState(BlendStateHandle blend, float alphaTestReference) override;
  void SetBlendStateFromProperties(BlendStateHandle blend, const ShaderValueFloat* alphaReference,
                                   const MaterialPropertySheet* sheet) override;
  void SetMaterialFromProperties(const ShaderValueVector* ambient, const ShaderValueVector* diffuse,
                                 const ShaderValueVector* specular, const ShaderValueVector* emissive,
                                 const ShaderValueFloat* shininess, const MaterialPropertySheet* sheet) override;
  void SetColorFromProperty(const ShaderValueVector* color, const MaterialPropertySheet* sheet) override;
  void ConfigureFogFromProperties(int32_t fogMode, const ShaderValueFloat* start, const ShaderValueFloat* end,
                                  const ShaderValueFloat* density, const ShaderValueVector* color,
                                  const MaterialPropertySheet* sheet) override;
  void SetGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount], const MaterialPropertySheet* sheet) override;
  void SetRasterState(RasterStateHandle raster) override;
  void SetDepthState(DepthStateHandle depth) override;
  void SetStencilState(StencilStateHandle stencil, int32_t reference) override;
  void SetFramebufferSrgbConversion(bool on) override;
  bool GetFramebufferSrgbConversion() override { return srgbConversion_; }
  void SetReverseWinding(bool reverse) override;
  void SetLineFillMode(bool wireframe) override;
  bool GetLineFillMode() override { return lineFill_; }
  void SetWorldMatrix(const float world[16]) override;
  void SetViewMatrix(const float view[16]) override;
  void SetProjectionMatrix(const float projection[16]) override;
  void GetWorldViewMatrix(float out[16]) override;
  const float* GetWorldMatrix() override { return StoredWorldMatrix(); }
  const float* GetViewMatrix() override { return StoredViewMatrix(); }
  const float* GetProjectionMatrix() override { return StoredProjectionMatrix(); }
  const float* GetViewProjectionMatrix() override { return StoredViewProjectionMatrix(); }
  void SetInverseUniformScale(float value) override;
  void SetNormalizationMode(int32_t mode, bool mirrored) override;
  void SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode) override;
  void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                   float shininess) override;
  void SetColor(const float color[4]) override;
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void GetViewport(int32_t out[4]) override;
  void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void DisableScissor() override;
  bool IsScissorEnabled() override { return scissorEnabled_ == 1; }
  void GetScissorRect(int32_t out[4]) override;
  TextureCombinerHandle CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t stageCount,
                                               const TextureCombinerStage* stages, const MaterialPropertySheet* sheet,
                                               bool litOrColored, bool separateSpecular) override;
  void DestroyTextureCombiners(TextureCombinerHandle* combiners) override;
  void ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet* sheet) override;
  void SetTexture(int32_t shaderStage, int32_t unit, int32_t samplerIndex, int32_t textureId, int32_t dimension,
                  float mipBias) override;
  void ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filterMode, int32_t wrapMode,
                            int32_t anisoLevel, bool hasMipMaps, const uint8_t* textureFlag) override;
  void SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                            const float matrix[16]) override;
  void SetPropertyOverrides(const PropertyValueBlock* block) override;
  GpuProgram* CreateGpuProgram(ProgramVariant* owner, const LabeledString& programText,
                               ShaderCompileErrorList* errors) override;
  bool IsCapabilityEnabled(int32_t which) override;
  void ReleaseGpuProgram(GpuProgram* program) override;
  void ReleaseProgramConstantBlock(ProgramConstantBlockHandle block) override;
  void CreateProgramConstantBlock(int32_t nameId, int32_t byteSize) override;
  void TurnOffLightsFrom(int32_t firstLight) override;
  void SetLight(int32_t index, const FixedLightDesc* light) override;
  void SetAmbientLight(const float color[4]) override;
  void ConfigureFog(const FogDesc* fog) override;
  void TurnOffFog() override;
  GpuVertexBuffer* CreateVertexBuffer() override;
  void DeleteVertexBuffer(GpuVertexBuffer* buffer) override;
  DynamicVertexBufferBase* GetDynamicVertexBuffer() override;
  TargetSurfaceHandle CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId, int32_t width,
                                               int32_t height, int32_t depth, int32_t format, int32_t dimension,
                                               int32_t flags) override;
  TargetSurfaceHandle CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId, int32_t width,
                                               int32_t height, int32_t depthFormat, int32_t flags) override;
  void DestroyTargetSurface(TargetSurfaceHandle* surface) override;
  void BindTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth, int32_t mipLevel,
                          int32_t faceAndFlags) override;
  void BindTargetSurfacesSimple(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                int32_t mipLevel) override;
  void DiscardTargetSurface(TargetSurfaceHandle surface) override;
  void ResolveTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth) override;
  TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) override;
  TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) override;
  bool IsTargetSurfaceSizeSupported(int32_t width, int32_t height, int32_t colorFormat, int32_t depthFormat) override;
  void SetTargetSurfaceFlags(TargetSurfaceHandle surface, int32_t value, int32_t keepMask) override;
  void FreeTextureId(int32_t textureId) override;
  void LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize, int32_t width,
                         int32_t height, int32_t format, int32_t mipCount, int32_t uploadFlags, int32_t skipMips,
                         int32_t usage, int32_t colorSpace) override;
  void UpdateTexture2DRegion(int32_t textureId, const void* data, int32_t dataSize, int32_t mip, int32_t x, int32_t y,
                             int32_t width, int32_t height, int32_t format, int32_t colorSpace) override;
  void LoadCubeTextureData(int32_t textureId, const void* data, int32_t totalSize, int32_t faceSize, int32_t edge,
                           int32_t format, int32_t mipCount, int32_t uploadFlags, int32_t colorSpace) override;
  void LoadVolumeTextureData(int32_t textureId, const void* data, int32_t dataSize, int32_t width, int32_t height,
                             int32_t depth, int32_t format, int32_t mipCount, int32_t uploadFlags) override;
  void ReleaseTexture(int32_t textureId) override;
  PresentPoint GetPresentPoint() override;
  void BeginFrame() override;
  void EndFrame() override;
  void PresentFrame() override;
  bool IsDeviceValid() override;
  bool HandleDeviceLoss() override;
  void FinishRendering() override;
  void Reserved98() override {}
  void FlushAndWait() override;
  int32_t InsertFence() override;
  void WaitForFence(int32_t fence) override;
  void ReleaseMeshBuffers(MeshBuffersHandle meshBuffers) override;
  void ClaimDeviceForThread() override;
  void ReturnDeviceFromThread() override;
  void AddRecordedVertex(float x, float y, float z) override;
  void SetRecordedNormal(float x, float y, float z) override;
  void SetRecordedColor(float r, float g, float b, float a) override;
  void SetRecordedTexCoordAllUnits(float s, float t, float r) override;
  void SetRecordedTexCoord(int32_t unit, float s, float t, float r) override;
  void BeginRecordedPrimitives(PrimitiveTopology kind) override;
  void EndRecordedPrimitives() override;
  bool BeginStateCapture(int32_t mode) override;
  bool EndStateCapture(StateCaptureRecord* record) override;
  bool CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height, ImageReference* image) override;
  bool CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height, void* destination,
                                int32_t destinationX, int32_t destinationY) override;
  void CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth, int32_t x, int32_t y,
                                      int32_t width, int32_t height) override;
  void PrepareDraw(bool recordedPrimitives) override;
  void Reserved118() override {}
  bool UsesTexCoordArrays() override;
  bool UsesTexCoordArray(int32_t unit) override;
  bool UsesSecondTexCoordArrays() override;
  bool UsesSecondTexCoordArray(int32_t unit) override;
  void NotifyContextChanged(void* context) override;
  void ResetFrameStats() override;
  void BeginFrameTiming() override;
  void EndFrameTiming() override;
  void SaveFrameStats() override;
  void RestoreFrameStats() override;
  void Reserved129() override {}
  int32_t GetTargetWidth() override { return targetWidth_; }
  int32_t GetTargetHeight() override { return targetHeight_; }
  void SetTargetSize(int32_t width, int32_t height) override;
  void SetScreenSize(int32_t width, int32_t height) override;
  int32_t GetDefaultTargetFormat() override;
  int32_t GetDefaultHighRangeTargetFormat() override;
  void* GetApiDeviceHandle() override;
  // Recorded in order with the device calls; the render thread runs the
  // plug-ins.
  void IssuePluginEvent(int32_t eventId) override;
  void* GetApiTextureHandle(int32_t textureId) override;
  void SetComputeOption(int32_t value) override;
  void SetStructuredBufferData(StructuredBufferHandle buffer, const void* data, int32_t size) override;
  void GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) override;
  void CopyStructuredBufferCounter(StructuredBufferHandle source, StructuredBufferHandle destination,
                                   int32_t byteOffset) override;
  void BindShaderWriteTexture(int32_t index, int32_t textureId) override;
  void BindShaderWriteBuffer(int32_t index, StructuredBufferHandle buffer) override;
  void ClearShaderWriteBindings() override;
  ComputeProgramHandle CreateComputeProgram(ComputeProgramHandle* outHandle, const void* code,
                                            int32_t codeSize) override;
  void DestroyComputeProgram(ComputeProgramHandle* program) override;
  void CreateComputeConstantBuffers(int32_t count, const int32_t sizes[], ComputeConstantBufferHandle out[]) override;
  void DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) override;
  void CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride, int32_t flags) override;
  void ReleaseStructuredBuffer(StructuredBufferHandle buffer) override;
  void UpdateComputeConstantBuffers(int32_t bufferCount, ComputeConstantBufferHandle buffers[16], uint32_t dirtyMask,
                                    int32_t totalSize, const void* data, const int32_t sizes[16],
                                    const int32_t offsets[16], const int32_t bindIndices[16]) override;
  void SetComputeResources(int32_t textureCount, const int32_t textureIds[16], const int32_t textureBindIndices[16],
                           int32_t samplerCount, const int32_t samplerWords[16], int32_t bufferCount,
                           const StructuredBufferHandle bufferHandles[16], const int32_t bufferBindIndices[16],
                           int32_t writableCount, const StructuredBufferHandle writableBuffers[16],
                           const int32_t writableTextureIds[16], const int32_t writableBindIndices[16]) override;
  void DispatchComputeProgram(ComputeProgramHandle program, int32_t groupsX, int32_t groupsY,
                              int32_t groupsZ) override;
  void DrawWithoutVertexData(int32_t topology, int32_t vertexCount, int32_t instanceCount) override;
  void DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle argumentsBuffer,
                                     int32_t byteOffset) override;
  void ResetCameraState() override;
  void SetRenderThreadMode(bool) override {}
  bool IsCombinerStageSupported(int32_t stageOperation) override;
  void ApplyResolvedTextureCombiners(TextureCombinerHandle combiners, const DeviceTextureRecord* textures,
                                     const CombinerExtraValue* extraValues) override;
  void SetResolvedGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                              void* const valueBlocks[kProgramStageCount]) override;
  void PrepareGpuProgramLayout(GpuProgram* program, int32_t variant) override;

  // The next fence InsertFence will hand out (0 without a render thread).
  int32_t GetNextFenceId() const { return threaded_ ? fenceCounter_ + 1 : 0; }

  // Runs fn(real device) where the real device lives and waits for it: on
  // the render thread through the ring, else right here.
  template <typename F>
  void RunOnRenderThread(F&& fn) {
    using Fn = std::remove_reference_t<F>;
    RunOnRenderThreadRaw([](RenderDevice* real, void* context) { (*static_cast<Fn*>(context))(real); }, &fn);
  }

 private:
  void RunOnRenderThreadRaw(void (*fn)(RenderDevice*, void*), void* context);
  // Calls that wait for the render thread run on the real device right here
  // without one, or while this thread holds the claim.
  bool SyncDirect() const { return !threaded_ || claimCount_ > 0; }
  // True while commands go into the open recording (not into the ring for
  // a call that waits).
  bool WritingRecording() const { return recording_ && out_.GetBuffer() == &recordingBuffer_; }
  // Writes a record as one item; while recording, the value references the
  // resolution registered (offsets relative to the record) become patches.
  template <typename T>
  void PutPatched(const T& record, const ResolvedValueRefLists& refs);
  uint32_t RecordingOffsetOf(const uint8_t* item) const {
    return static_cast<uint32_t>(item - recordingBuffer_.GetStorage());
  }
  void MarkNotRecordable() {
    if (recording_) notRecordable_ = true;
  }
  // Commits and waits for the worker's done signal.
  void CommitAndWait();
  template <typename Desc>
  const void* CreateStateRecord(StateObjectMap<Desc>& map, const Desc* desc, RenderCommandId command,
                                const void* (*createReal)(RenderDevice*, const Desc*));
  void BindTargets(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth, int32_t mipLevel,
                   int32_t faceAndFlags, bool simple);
  static void ClearComputeSlots(int32_t count, ComputeConstantBufferHandle buffers[]);
  template <typename Desc>
  static void FreeStateRecords(StateObjectMap<Desc>& map);

  RenderCommandWorker* worker_ = nullptr;
  RenderDevice* real_ = nullptr;
  bool threaded_ = false;
  bool queuing_ = false;
  RingBuffer ring_;
  CommandWriter out_;
  QueuedDynamicVertexBuffer* dynamicBuffer_ = nullptr;

  StateObjectMap<BlendStateDesc> blendStates_;
  StateObjectMap<DepthStateDesc> depthStates_;
  StateObjectMap<StencilStateDesc> stencilStates_;
  StateObjectMap<RasterStateDesc> rasterStates_;

  float worldView_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float callerProjection_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int32_t dirtyMatrices_ = 7;
  int32_t viewport_[4] = {0, 0, 0, 0};
  int32_t scissor_[4] = {0, 0, 0, 0};
  int32_t scissorEnabled_ = -1;
  TargetSurfaceHandle boundColor_[4] = {};
  TargetSurfaceHandle boundDepth_ = nullptr;
  int32_t targetWidth_ = 0;
  int32_t targetHeight_ = 0;
  int32_t screenWidth_ = 0;
  int32_t screenHeight_ = 0;
  bool stageBound_[kProgramStageCount] = {};
  int32_t claimCount_ = 0;
  int32_t fenceCounter_ = 0;
  int32_t presentCounter_ = 0;
  bool presentPending_ = false;
  bool flipProjectionY_ = false;
  bool srgbConversion_ = false;
  bool lineFill_ = false;
  int32_t refusedCalls_ = 0;

  // The open recording.
  RingBuffer recordingBuffer_;
  bool recording_ = false;
  bool playWhenEnded_ = false;
  bool notRecordable_ = false;
  bool programsSet_ = false;
  int32_t recordedFogMode_ = -1;
  PropertyPatchList patches_;
  ResolvedValueRefLists scratchRefs_;
  int32_t endedRecordings_ = 0;
  int32_t keptRecordings_ = 0;
  // Where SetResolvedGpuPrograms put each stage's value block in the open
  // recording.
  static constexpr uint32_t kNoBlockOffset = ~0u;
  uint32_t recordedBlockOffsets_[kProgramStageCount] = {};
  ResolvedValueRefLists stageRefs_[kProgramStageCount];
  std::vector<uint8_t> stageBlocks_[kProgramStageCount];
  // The values of a replay made on this thread.
  std::vector<uint8_t> replayValues_;
  std::vector<RecordedCommandBuffer*> heldBuffers_;
};

// Wraps an existing real device in a queued device (with the worker's
// thread when threaded). The queued device owns the real device from now
// on and destroys it with itself. Null (and the real device destroyed) when
// the worker cannot start.
QueuedRenderDevice* WrapInQueuedRenderDevice(RenderDevice* real, bool threaded);

// The queue factory of the device front end: flag bit 0 render thread, bit
// 1 reference device, bit 2 the real device directly without a queue.
RenderDevice* CreateQueuedRenderDeviceOfKind(RendererKind kind, int32_t flags);

// Installs the factory above with the device front end.
void RegisterQueuedRenderDevice();

}  // namespace orrery
