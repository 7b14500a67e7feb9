// RenderDevice: the one interface through which the whole system draws, and
// the shared base every graphics device derives from. The 162 virtual
// operations below keep one fixed order (the number before each is its slot;
// slot 0 is the destructor, reached through Destroy). Operations with a body
// here are the base's defaults; the others every device implements.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"
#include "render/CullingGeometry.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/DeviceFrameStats.h"
#include "render/device/RenderDeviceTypes.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

class MaterialPropertySheet;
class PropertyValueBlock;
class GpuProgram;
class ProgramVariant;
class ShaderCompileErrorList;
class GpuVertexBuffer;
class DynamicVertexBufferBase;
struct VertexBufferListNode;
struct VertexBufferData;
struct IndexBufferData;
struct SkinningJob;
struct DeviceTextureRecord;
struct TextureCombinerStage;  // the 56-byte combiner stage record of the shader system
struct CombinerExtraValue;    // 16-byte extra values of resolved combiners
struct ImageReference;
struct StateCaptureRecord;
class RenderTargetTexture;
struct DeviceShaderServices;

// The largest number of indices one index merge may collect.
constexpr int32_t MaxMergedIndices() { return 32000; }

class RenderDevice {
 public:
  RenderDevice(const RenderDevice&) = delete;
  RenderDevice& operator=(const RenderDevice&) = delete;

  // Destroys the device; with freeMemory the device's own memory goes back to
  // the allocator it came from (every device is made with ORRERY_NEW under
  // kLabelDeviceObjects). The front end always passes true.
  void Destroy(bool freeMemory);

  // 0
  virtual ~RenderDevice();
  // 1: the next set of every state reaches the graphics API.
  virtual void ForgetCachedState() = 0;
  // 2 (base): stores the value; -1 = no limit.
  virtual void SetMaxQueuedFrames(int32_t count) { maxQueuedFrames_ = count; }
  // 3
  virtual void Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) = 0;
  // 4, 5
  virtual void SetFlipProjectionY(bool flip) = 0;
  virtual bool GetFlipProjectionY() = 0;
  // 6-9: state objects; valid for the device's life.
  virtual BlendStateHandle CreateBlendState(const BlendStateDesc* desc) = 0;
  virtual DepthStateHandle CreateDepthState(const DepthStateDesc* desc) = 0;
  virtual StencilStateHandle CreateStencilState(const StencilStateDesc* desc) = 0;
  virtual RasterStateHandle CreateRasterState(const RasterStateDesc* desc) = 0;
  // 10
  virtual void SetBlendState(BlendStateHandle blend, float alphaTestReference) = 0;
  // 11 (base): evaluates the reference, then SetBlendState.
  virtual void SetBlendStateFromProperties(BlendStateHandle blend, const ShaderValueFloat* alphaReference,
                                           const MaterialPropertySheet* sheet);
  // 12-14
  virtual void SetRasterState(RasterStateHandle raster) = 0;
  virtual void SetDepthState(DepthStateHandle depth) = 0;
  virtual void SetStencilState(StencilStateHandle stencil, int32_t reference) = 0;
  // 15, 16
  virtual void SetFramebufferSrgbConversion(bool on) = 0;
  virtual bool GetFramebufferSrgbConversion() = 0;
  // 17-19
  virtual void SetReverseWinding(bool reverse) = 0;
  virtual void SetLineFillMode(bool wireframe) = 0;
  virtual bool GetLineFillMode() = 0;
  // 20 (base): SetWorldMatrix, then SetNormalizationMode(type & 3, bit 2).
  virtual void SetWorldMatrixAndType(const float world[16], int32_t transformType);
  // 21-28
  virtual void SetWorldMatrix(const float world[16]) = 0;
  virtual void SetViewMatrix(const float view[16]) = 0;
  virtual void SetProjectionMatrix(const float projection[16]) = 0;
  virtual void GetWorldViewMatrix(float out[16]) = 0;
  virtual const float* GetWorldMatrix() = 0;
  virtual const float* GetViewMatrix() = 0;
  virtual const float* GetProjectionMatrix() = 0;
  virtual const float* GetViewProjectionMatrix() = 0;
  // 29 (base): (0, 0, 0, value) into the extra built-in vector.
  virtual void SetInverseUniformScale(float value);
  // 30-32
  virtual void SetNormalizationMode(int32_t mode, bool mirrored) = 0;
  virtual void SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode) = 0;
  virtual void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                           const float emissive[4], float shininess) = 0;
  // 33 (base): evaluates the five values, then SetMaterial.
  virtual void SetMaterialFromProperties(const ShaderValueVector* ambient, const ShaderValueVector* diffuse,
                                         const ShaderValueVector* specular, const ShaderValueVector* emissive,
                                         const ShaderValueFloat* shininess, const MaterialPropertySheet* sheet);
  // 34
  virtual void SetColor(const float color[4]) = 0;
  // 35 (base): evaluates, then SetColor.
  virtual void SetColorFromProperty(const ShaderValueVector* color, const MaterialPropertySheet* sheet);
  // 36-41
  virtual void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void GetViewport(int32_t out[4]) = 0;
  virtual void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void DisableScissor() = 0;
  virtual bool IsScissorEnabled() = 0;
  virtual void GetScissorRect(int32_t out[4]) = 0;
  // 42-44: fixed-function texture combiners.
  virtual TextureCombinerHandle CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t stageCount,
                                                       const TextureCombinerStage* stages,
                                                       const MaterialPropertySheet* sheet, bool litOrColored,
                                                       bool separateSpecular) = 0;
  virtual void DestroyTextureCombiners(TextureCombinerHandle* combiners) = 0;
  virtual void ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet* sheet) = 0;
  // 45-47
  virtual void SetTexture(int32_t shaderStage, int32_t unit, int32_t samplerIndex, int32_t textureId,
                          int32_t dimension, float mipBias) = 0;
  virtual void ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filterMode, int32_t wrapMode,
                                    int32_t anisoLevel, bool hasMipMaps, const uint8_t* textureFlag) = 0;
  virtual void SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                                    const float matrix[16]) = 0;
  // 48: the current renderer's own values for the following draws (may be null).
  virtual void SetPropertyOverrides(const PropertyValueBlock* block) = 0;
  // 49 (base): the device program for a program text, by its profile tag.
  virtual GpuProgram* CreateGpuProgram(ProgramVariant* owner, const LabeledString& programText,
                                       ShaderCompileErrorList* errors);
  // 50 (base): resolves each stage's values and calls SetResolvedGpuPrograms.
  virtual void SetGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                              const MaterialPropertySheet* sheet);
  // 51-53
  virtual bool IsCapabilityEnabled(int32_t which) = 0;
  virtual void ReleaseProgramConstantBlock(ProgramConstantBlockHandle block) = 0;
  // 53: a program's constant buffer of (name id, bytes), told when the
  // program is made, for devices that keep one buffer per name and size
  // (Direct3D 11); the others ignore it.
  virtual void CreateProgramConstantBlock(int32_t nameId, int32_t byteSize) = 0;
  // 54-57
  virtual void TurnOffLightsFrom(int32_t firstLight) = 0;
  virtual void SetLight(int32_t index, const FixedLightDesc* light) = 0;
  virtual void SetAmbientLight(const float color[4]) = 0;
  virtual void ConfigureFog(const FogDesc* fog) = 0;
  // 58 (base): builds a FogDesc from the evaluated values, then ConfigureFog.
  virtual void ConfigureFogFromProperties(int32_t fogMode, const ShaderValueFloat* start, const ShaderValueFloat* end,
                                          const ShaderValueFloat* density, const ShaderValueVector* color,
                                          const MaterialPropertySheet* sheet);
  // 59
  virtual void TurnOffFog() = 0;
  // 60-62
  virtual GpuVertexBuffer* CreateVertexBuffer() = 0;
  virtual void DeleteVertexBuffer(GpuVertexBuffer* buffer) = 0;
  virtual DynamicVertexBufferBase* GetDynamicVertexBuffer() = 0;
  // 63-65 (base): software skinning batches on the job queue.
  virtual void OpenSkinningBatch(int32_t jobCount);
  virtual bool QueueSkinnedMesh(const SkinningJob* job, GpuVertexBuffer* destination);
  virtual void CloseSkinningBatch();
  // 66-68 (base): index merging over one vertex buffer.
  virtual void BeginIndexMerge(const VertexBatchLayout* layout, PrimitiveTopology topology);
  virtual void AppendMergedIndices(int32_t firstVertex, int32_t vertexCount, const IndexBufferData* indexBuffer,
                                   int32_t byteOffset, int32_t indexCount);
  virtual MergedDrawResult DrawMergedIndices(GpuVertexBuffer* buffer, const float world[16], int32_t transformType,
                                             int32_t channelMask);
  // 69-71 (base): vertex merging into the dynamic vertex buffer.
  virtual bool BeginVertexMerge(const VertexBatchLayout* layout, int32_t channelMask, int32_t maxVertices,
                                int32_t maxIndices, int32_t topology);
  virtual int32_t AppendMergedMesh(const VertexBufferData* mesh, const float world[16], int32_t firstVertex,
                                   int32_t vertexCount, const IndexBufferData* indexBuffer, int32_t byteOffset,
                                   int32_t indexCount);
  virtual MergedDrawResult DrawMergedVertices(int32_t transformType);
  // 72 (base): while collecting, one draw call plus the three numbers.
  virtual void AddMergeStatistics(int32_t primitives, int32_t vertices, int32_t mergedObjects);
  // 73-83: render-target surfaces.
  virtual TargetSurfaceHandle CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                       int32_t width, int32_t height, int32_t depth, int32_t format,
                                                       int32_t dimension, int32_t flags) = 0;
  virtual TargetSurfaceHandle CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                       int32_t width, int32_t height, int32_t depthFormat,
                                                       int32_t flags) = 0;
  virtual void DestroyTargetSurface(TargetSurfaceHandle* surface) = 0;
  // 76 (base): BindTargetSurfacesSimple with the first four arguments.
  virtual void BindTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                  int32_t mipLevel, int32_t faceAndFlags);
  virtual void BindTargetSurfacesSimple(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                        int32_t mipLevel) = 0;
  virtual void DiscardTargetSurface(TargetSurfaceHandle surface) = 0;
  virtual void ResolveTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth) = 0;
  virtual TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) = 0;
  virtual TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) = 0;
  // 82 (base): neither side above the capability record's maximum.
  virtual bool IsTargetSurfaceSizeSupported(int32_t width, int32_t height, int32_t colorFormat,
                                            int32_t depthFormat);
  virtual void SetTargetSurfaceFlags(TargetSurfaceHandle surface, int32_t value, int32_t keepMask) = 0;
  // 84 (base): the next value of the process-wide atomic counter.
  virtual int32_t* CreateTextureId(int32_t* outTextureId);
  // 85-90: textures.
  virtual void FreeTextureId(int32_t textureId) = 0;
  virtual void LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize,
                                 int32_t width, int32_t height, int32_t format, int32_t mipCount, int32_t uploadFlags,
                                 int32_t skipMips, int32_t usage, int32_t colorSpace) = 0;
  virtual void UpdateTexture2DRegion(int32_t textureId, const void* data, int32_t dataSize, int32_t mip, int32_t x,
                                     int32_t y, int32_t width, int32_t height, int32_t format,
                                     int32_t colorSpace) = 0;
  virtual void LoadCubeTextureData(int32_t textureId, const void* data, int32_t totalSize, int32_t faceSize,
                                   int32_t edge, int32_t format, int32_t mipCount, int32_t uploadFlags,
                                   int32_t colorSpace) = 0;
  virtual void LoadVolumeTextureData(int32_t textureId, const void* data, int32_t dataSize, int32_t width,
                                     int32_t height, int32_t depth, int32_t format, int32_t mipCount,
                                     int32_t uploadFlags) = 0;
  virtual void ReleaseTexture(int32_t textureId) = 0;
  // 91-97: the frame, device loss and presentation.
  virtual PresentPoint GetPresentPoint() = 0;
  virtual void BeginFrame() = 0;
  virtual void EndFrame() = 0;
  virtual void PresentFrame() = 0;
  virtual bool IsDeviceValid() = 0;
  virtual bool HandleDeviceLoss() = 0;
  virtual void FinishRendering() = 0;
  // 98: called by nothing; kept for the order.
  virtual void Reserved98() = 0;
  // 99-101: flushing and fences.
  virtual void FlushAndWait() = 0;
  virtual int32_t InsertFence() = 0;
  virtual void WaitForFence(int32_t fence) = 0;
  // 102
  virtual void ReleaseMeshBuffers(MeshBuffersHandle meshBuffers) = 0;
  // 103, 104: nesting hand-over of the graphics context.
  virtual void ClaimDeviceForThread() = 0;
  virtual void ReturnDeviceFromThread() = 0;
  // 105-111: recorded immediate-mode primitives.
  virtual void AddRecordedVertex(float x, float y, float z) = 0;
  virtual void SetRecordedNormal(float x, float y, float z) = 0;
  virtual void SetRecordedColor(float r, float g, float b, float a) = 0;
  virtual void SetRecordedTexCoordAllUnits(float s, float t, float r) = 0;
  virtual void SetRecordedTexCoord(int32_t unit, float s, float t, float r) = 0;
  virtual void BeginRecordedPrimitives(PrimitiveTopology kind) = 0;
  virtual void EndRecordedPrimitives() = 0;
  // 112, 113
  virtual bool BeginStateCapture(int32_t mode) = 0;
  virtual bool EndStateCapture(StateCaptureRecord* record) = 0;
  // 114-116: read-back.
  virtual bool CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height, ImageReference* image) = 0;
  virtual bool CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height, void* destination,
                                        int32_t destinationX, int32_t destinationY) = 0;
  virtual void CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth, int32_t x,
                                              int32_t y, int32_t width, int32_t height) = 0;
  // 117
  virtual void PrepareDraw(bool recordedPrimitives) = 0;
  // 118: kept for the order.
  virtual void Reserved118() = 0;
  // 119-123
  virtual bool UsesTexCoordArrays() = 0;
  virtual bool UsesTexCoordArray(int32_t unit) = 0;
  virtual bool UsesSecondTexCoordArrays() = 0;
  virtual bool UsesSecondTexCoordArray(int32_t unit) = 0;
  virtual void NotifyContextChanged(void* context) = 0;
  // 124-128 (base): frame statistics.
  virtual void ResetFrameStats();
  virtual void BeginFrameTiming();
  virtual void EndFrameTiming();
  virtual void SaveFrameStats();
  virtual void RestoreFrameStats();
  // 129: kept for the order.
  virtual void Reserved129() = 0;
  // 130-137
  virtual int32_t GetTargetWidth() = 0;
  virtual int32_t GetTargetHeight() = 0;
  virtual void SetTargetSize(int32_t width, int32_t height) = 0;
  virtual void SetScreenSize(int32_t width, int32_t height) = 0;
  virtual int32_t GetDefaultTargetFormat() = 0;
  virtual int32_t GetDefaultHighRangeTargetFormat() = 0;
  virtual void* GetApiDeviceHandle() = 0;
  virtual void* GetApiTextureHandle(int32_t textureId) = 0;
  // 138-155: compute and structured buffers.
  virtual void SetComputeOption(int32_t value) = 0;
  virtual void SetStructuredBufferData(StructuredBufferHandle buffer, const void* data, int32_t size) = 0;
  virtual void GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) = 0;
  virtual void CopyStructuredBufferCounter(StructuredBufferHandle source, StructuredBufferHandle destination,
                                           int32_t byteOffset) = 0;
  virtual void BindShaderWriteTexture(int32_t index, int32_t textureId) = 0;
  virtual void BindShaderWriteBuffer(int32_t index, StructuredBufferHandle buffer) = 0;
  virtual void ClearShaderWriteBindings() = 0;
  // 145 (base): a null handle (no compute support).
  virtual ComputeProgramHandle CreateComputeProgram(ComputeProgramHandle* outHandle, const void* code,
                                                    int32_t codeSize);
  virtual void DestroyComputeProgram(ComputeProgramHandle* program) = 0;
  virtual void CreateComputeConstantBuffers(int32_t count, const int32_t sizes[],
                                            ComputeConstantBufferHandle out[]) = 0;
  virtual void DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) = 0;
  virtual void CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride,
                                      int32_t flags) = 0;
  virtual void ReleaseStructuredBuffer(StructuredBufferHandle buffer) = 0;
  // 151 (base): does nothing.
  virtual void UpdateComputeConstantBuffers(int32_t bufferCount, ComputeConstantBufferHandle buffers[16],
                                            uint32_t dirtyMask, int32_t totalSize, const void* data,
                                            const int32_t sizes[16], const int32_t offsets[16],
                                            const int32_t bindIndices[16]);
  virtual void SetComputeResources(int32_t textureCount, const int32_t textureIds[16],
                                   const int32_t textureBindIndices[16], int32_t samplerCount,
                                   const int32_t samplerWords[16], int32_t bufferCount,
                                   const StructuredBufferHandle bufferHandles[16], const int32_t bufferBindIndices[16],
                                   int32_t writableCount, const StructuredBufferHandle writableBuffers[16],
                                   const int32_t writableTextureIds[16], const int32_t writableBindIndices[16]) = 0;
  virtual void DispatchComputeProgram(ComputeProgramHandle program, int32_t groupsX, int32_t groupsY,
                                      int32_t groupsZ) = 0;
  virtual void DrawWithoutVertexData(int32_t topology, int32_t vertexCount, int32_t instanceCount) = 0;
  virtual void DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle argumentsBuffer,
                                             int32_t byteOffset) = 0;
  // 156-161
  virtual void ResetCameraState() = 0;
  virtual void SetRenderThreadMode(bool onRenderThread) = 0;
  virtual bool IsCombinerStageSupported(int32_t stageOperation) = 0;
  virtual void ApplyResolvedTextureCombiners(TextureCombinerHandle combiners, const DeviceTextureRecord* textures,
                                             const CombinerExtraValue* extraValues) = 0;
  virtual void SetResolvedGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                                      void* const valueBlocks[kProgramStageCount]) = 0;
  virtual void PrepareGpuProgramLayout(GpuProgram* program, int32_t variant) = 0;

  // The number of virtual operations above.
  static constexpr int32_t kOperationCount = 162;

  // Frees a device program that a program variant owned. Not one of the
  // numbered operations: variants hand their programs here instead of
  // deleting them, because the queued device's render thread may still hold
  // draws that bind the program, and only that thread holds the context the
  // program's objects live in. The base deletes it at once.
  virtual void ReleaseGpuProgram(GpuProgram* program);

  // --- Shared state and helpers of the base (not virtual) ---

  // Appends vertices already in the layout of the open vertex merge (the
  // channels of its mask in order, default formats) with indices counting
  // from the first of them: what an earlier merge of the same ranges wrote,
  // kept by its caller. `ranges` is the number of mesh ranges they hold (for
  // the frame statistics). Returns the vertices written (0 when refused).
  int32_t AppendMergedVertices(const void* vertices, int32_t vertexCount, const uint16_t* indices, int32_t indexCount,
                               int32_t ranges);

  RendererKind GetRendererKind() const { return rendererKind_; }
  // The process's one table (ProcessBuiltinShaderValues), which outlives
  // the device.
  BuiltinShaderValues& GetBuiltinValues() { return *builtins_; }
  const BuiltinShaderValues& GetBuiltinValues() const { return *builtins_; }
  // A device that runs on a render thread behind a command queue keeps its
  // own copy of the built-in values (the texture bindings stay shared), so
  // that the values it draws frame N with are the ones the queue carried,
  // not those the main thread already writes for frame N + 1.
  void UsePrivateBuiltinValues();
  bool HasPrivateBuiltinValues() const { return privateBuiltins_ != nullptr; }
  int32_t GetFogMode() const { return fogMode_; }
  int32_t GetMaxQueuedFrames() const { return maxQueuedFrames_; }
  bool IsInsideFrame() const { return insideFrame_ != 0; }
  bool UsesOpenGLClipSpace() const { return openGLClipSpace_ != 0; }
  bool NeedsHalfPixelOffset() const { return halfPixelOffset_ != 0; }
  RenderTargetTexture* GetActiveRenderTexture() const { return activeRenderTexture_; }
  // The frustum planes of the current view and projection, refreshed by
  // UpdateDeviceFrustum (camera/DeviceMatrixHelpers.h).
  Plane* GetFrustumPlanes() { return frustumPlanes_; }
  void SetActiveRenderTexture(RenderTargetTexture* texture) { activeRenderTexture_ = texture; }
  // The running total of the bytes that created render textures hold on
  // this device (each texture's own estimate, added when its surfaces are
  // made and taken away when they are destroyed).
  int64_t GetRenderTargetMemory() const { return renderTargetMemory_; }
  void ChangeRenderTargetMemory(int64_t delta) { renderTargetMemory_ += delta; }
  DeviceFrameStats& GetFrameStats() { return frameStats_; }
  DeviceFrameStats& GetSavedFrameStats() { return savedFrameStats_; }
  BuiltinParamBindingTable& GetOwnBuiltinParamTable() { return ownParamTable_; }
  BuiltinParamBindingTable* GetStageParamTable(int32_t stage) { return stageParamTables_[stage % kProgramStageCount]; }
  void SetStageParamTable(int32_t stage, BuiltinParamBindingTable* table) {
    stageParamTables_[stage % kProgramStageCount] = table != nullptr ? table : &ownParamTable_;
  }

  // Vertex-buffer list.
  void RegisterVertexBuffer(GpuVertexBuffer* buffer);
  GpuVertexBuffer* UnregisterVertexBuffer(GpuVertexBuffer* buffer);
  // Each registered buffer's device-reset step in list order; the last
  // result (0 for an empty list).
  int32_t NotifyVertexBuffersLost();
  // Each registered buffer's, then the dynamic buffer's re-creation step.
  void ReleaseVertexBufferResources();
  int32_t CountRegisteredVertexBuffers() const;

  // Width and height always; the other four only when not negative.
  void UpdateBackBufferEstimate(int32_t width, int32_t height, int32_t colorBytes, int32_t frontBytes,
                                int32_t depthBytes, int32_t samples);

  // Clears by drawing a quad with the built-in clear shader: the colour,
  // and the depth at `depth` (0..1) when the pass writes depth; sRGB
  // writes off while it draws.
  void ClearWithQuad(int32_t clearFlags, const float color[4], float depth);
  // Draws a box (0) or a sphere (1) with recorded primitives.
  void DrawDebugShape(float x, float y, float z, float size, int32_t shape);

  // The next structured-buffer handle of the process-wide atomic counter.
  static StructuredBufferHandle* NewStructuredBufferHandle(StructuredBufferHandle* out);

  // Render-thread end of timing (the queued device's worker).
  void EndRenderThreadFrameTiming();

  // The shader level limit scripts set (-1: none), kept for them to read.
  void SetShaderLevelLimit(int32_t limit) { shaderLevelLimit_ = limit; }
  int32_t GetShaderLevelLimit() const { return shaderLevelLimit_; }

  // Hands a render event to the native plug-ins on the thread that executes
  // this device's commands, in order with the device calls around it: a
  // device that draws itself runs them now (RunPluginRenderEventHere); a
  // command queue records the event and its render thread runs them there.
  virtual void IssuePluginEvent(int32_t eventId);

 protected:
  // RenderDevice::Construct: built-in values, statistics, binding tables,
  // stage pointers and the vertex-buffer list sentinel.
  explicit RenderDevice(RendererKind kind);

  // For the devices' own ConfigureFog and TurnOffFog.
  void SetFogMode(int32_t mode) { fogMode_ = mode; }
  void SetInsideFrame(bool inside) { insideFrame_ = inside ? 1 : 0; }
  void SetRendererKind(RendererKind kind) { rendererKind_ = kind; }
  // Matrix bookkeeping every drawing device repeats: view and projection
  // live as the built-in view, projection and view-projection matrices;
  // storing a view recomputes the product (projection x view) and resets
  // the world matrix to identity.
  void StoreProjectionMatrix(const float projection[16]);
  void StoreViewMatrix(const float view[16]);
  void StoreWorldMatrix(const float world[16]);
  // All four identity.
  void ResetStoredMatrices();
  const float* StoredWorldMatrix() const { return worldMatrix_; }
  const float* StoredViewMatrix() const { return builtins_->matrices[kBuiltinMatrixView]; }
  const float* StoredProjectionMatrix() const { return builtins_->matrices[kBuiltinMatrixProjection]; }
  const float* StoredViewProjectionMatrix() const { return builtins_->matrices[kBuiltinMatrixViewProjection]; }

  void SetClipSpaceFlags(bool openGLClipSpace, bool halfPixelOffset) {
    openGLClipSpace_ = openGLClipSpace ? 1 : 0;
    halfPixelOffset_ = halfPixelOffset ? 1 : 0;
  }

 private:
  int32_t shaderLevelLimit_ = -1;
  BuiltinShaderValues* builtins_;
  BuiltinShaderValues* privateBuiltins_ = nullptr;
  // True when this device made the built-in texture bindings (the first
  // device to find none) and so frees them.
  bool ownsBuiltinTextures_ = false;
  float worldMatrix_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int32_t fogMode_ = 0;
  DeviceFrameStats frameStats_;
  DeviceFrameStats savedFrameStats_;
  uint8_t insideFrame_ = 0;
  RenderTargetTexture* activeRenderTexture_ = nullptr;
  int64_t renderTargetMemory_ = 0;
  Plane frustumPlanes_[6];
  BuiltinParamBindingTable* stageParamTables_[kProgramStageCount];
  BuiltinParamBindingTable ownParamTable_;
  RendererKind rendererKind_ = kRendererNone;
  uint8_t openGLClipSpace_ = 0;
  uint8_t halfPixelOffset_ = 0;
  int32_t maxQueuedFrames_ = -1;
  VertexBufferListNode* vertexBufferList_ = nullptr;  // sentinel of a circular list
  // The services that made the built-in texture bindings free them again.
  const DeviceShaderServices* textureServices_ = nullptr;
  // Each stage's resolved parameter values for SetResolvedGpuPrograms, kept
  // between draws and only grown, so that setting programs allocates nothing
  // once the largest layout has been seen.
  struct ProgramValueBlock {
    void* data = nullptr;
    int32_t capacity = 0;
  };
  ProgramValueBlock programValues_[kProgramStageCount];
  // The stage's block, at least size bytes (16-byte aligned); null when the
  // heap refuses.
  void* ProgramValueBlockFor(int32_t stage, int32_t size);
};

}  // namespace orrery
