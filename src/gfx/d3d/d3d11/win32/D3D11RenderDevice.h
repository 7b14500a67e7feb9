// The Direct3D 11 device (renderer kind 2): creation over the runtime, the
// swap chain for the player's window with its back-buffer views, the
// render-state descriptions and the immutable state objects built from
// them, viewport, scissor and clears, presentation and destruction. This
// header includes no Win32 header: Direct3D objects are handed over
// untyped.
//
// Programs, draws, textures, render surfaces and compute (D3D11Compute.cpp)
// are served; a group of operations not built yet reports once that it is
// not available on this device and does nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "gfx/d3d/d3d11/D3D11FixedFunctionState.h"
#include "gfx/d3d/d3d11/D3D11StateObjects.h"
#include "gfx/d3d/d3d11/win32/D3D11FixedFunction.h"
#include "gfx/d3d/d3d11/D3D11TextureFormats.h"
#include "render/device/RenderDevice.h"
#include "render/device/VertexChannelLayout.h"
#include "shader/properties/PropertyValueBlock.h"

namespace orrery {

class D3D11Program;
class GpuProgramParamLayout;
struct D3D11DrawState;
struct D3D11DynamicState;

// A colour or depth surface the device draws into (the back buffer's here).
struct D3D11TargetSurface {
  int32_t textureId = 0;
  bool depthSurface = false;
  void* texture = nullptr;        // ID3D11Texture2D
  void* shaderView = nullptr;     // ID3D11ShaderResourceView
  void* targetViews[2] = {nullptr, nullptr};  // ID3D11RenderTargetView: plain, sRGB
  // A cube's faces 1-5, the same pair per face (face 0 is targetViews).
  void* otherFaceViews[5][2] = {};
  void* mipView = nullptr;    // ID3D11ShaderResourceView in the plain format, for GenerateMips
  void* writeView = nullptr;  // ID3D11UnorderedAccessView of a random-write surface
  int32_t dimension = 2;      // 2 2D, 3 volume, 4 cube
  int32_t depth = 1;
  bool mipmaps = false;
  void* depthView = nullptr;      // ID3D11DepthStencilView
  int32_t width = 0;
  int32_t height = 0;
  int32_t samples = 1;
  int32_t formatIndex = 0;
  bool backBuffer = false;
  bool srgbSurface = false;
};

// An entry of the resolve cache: a single-sample texture of one size and
// format that multisampled targets are resolved into before they are
// copied or read back (the oldest use is evicted when all are taken).
struct D3D11ResolveEntry {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format = 0;  // the source's DXGI format
  bool srgb = false;
  uint32_t tick = 0;
  void* texture = nullptr;  // ID3D11Texture2D; null: the entry is free
  void* view = nullptr;     // ID3D11ShaderResourceView
};
inline constexpr int32_t kD3D11ResolveCacheEntries = 8;

// The stored copy of a blend description and the object built for it.
struct D3D11BlendRecord {
  BlendStateDesc desc;
  void* object = nullptr;  // ID3D11BlendState; null when creation failed
};

// A texture of the texture table: the Direct3D texture, its shader view
// and the sampler key its settings make.
struct D3D11TextureRecord {
  void* texture = nullptr;  // ID3D11Resource
  void* view = nullptr;     // ID3D11ShaderResourceView
  void* writeView = nullptr;  // the random-write surface's ID3D11UnorderedAccessView (the surface owns it)
  int32_t dimension = 2;
  D3D11SamplerKey sampler;
};

// A structured (or draw-argument) buffer of the buffer table: the buffer
// and its views (null where not made: below level 5 and for draw
// arguments), its byte width and its creation flags.
struct D3D11StructuredBuffer {
  void* buffer = nullptr;       // ID3D11Buffer
  void* shaderView = nullptr;   // ID3D11ShaderResourceView
  void* writeView = nullptr;    // ID3D11UnorderedAccessView
  int32_t byteWidth = 0;
  int32_t flags = 0;
};

// The groups of operations later work gives this device; each reports once
// (bit = 1 << group).
enum class D3D11PendingGroup : uint32_t {
  kPrograms,          // GPU programs and their constant buffers
  kBuffers,           // vertex buffers and draws
  kFixedFunction,     // lighting, materials, fog, combiners, recorded primitives
  kTextures,          // textures and samplers
  kRenderSurfaces,    // render surfaces, resolves, copies and read-back
  kCompute,           // compute programs, structured buffers, random-write bindings
  kCount
};

// What ResetDynamicState sets (ForgetCachedState and the constructor):
// every applied object forgotten, so that the next draw applies
// everything.
inline constexpr int32_t kD3D11UnsetStencilReference = -1;
inline constexpr int32_t kD3D11ShaderStages = 6;  // 1 vertex ... 5 domain; 0 never bound
inline constexpr int32_t kD3D11StageSlots = 16;
// The fog values' sentinel after a reset: no fog configured yet.
inline constexpr float kD3D11UnsetFogValue = -1.0e30f;

class D3D11RenderDevice final : public RenderDevice {
 public:
  D3D11RenderDevice();
  // Destruction order: plug-in notification (shutting down), state objects,
  // back-buffer views, the runtime.
  ~D3D11RenderDevice() override;

  // --- Lifecycle and frames ---
  void ForgetCachedState() override;
  void Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) override;
  PresentPoint GetPresentPoint() override { return 0; }
  void BeginFrame() override;
  void EndFrame() override;
  void PresentFrame() override;
  // Direct3D 11 keeps its resources across mode changes: never lost.
  bool IsDeviceValid() override { return true; }
  bool HandleDeviceLoss() override { return false; }
  void FinishRendering() override;
  int32_t GetTargetWidth() override { return targetWidth_; }
  int32_t GetTargetHeight() override { return targetHeight_; }
  void SetTargetSize(int32_t width, int32_t height) override {
    targetWidth_ = width;
    targetHeight_ = height;
  }
  void SetScreenSize(int32_t width, int32_t height) override {
    targetWidth_ = screenWidth_ = width;
    targetHeight_ = screenHeight_ = height;
  }
  void* GetApiDeviceHandle() override;

  // --- Operations the interface's base gives every device; nothing more here ---
  void Reserved98() override {}
  void FlushAndWait() override;
  int32_t InsertFence() override { return 0; }
  void WaitForFence(int32_t) override {}
  void ReleaseMeshBuffers(MeshBuffersHandle) override {}
  void ClaimDeviceForThread() override {}
  void ReturnDeviceFromThread() override {}
  void Reserved118() override {}
  bool UsesTexCoordArrays() override { return false; }
  bool UsesTexCoordArray(int32_t) override { return false; }
  bool UsesSecondTexCoordArrays() override { return false; }
  bool UsesSecondTexCoordArray(int32_t) override { return false; }
  void NotifyContextChanged(void*) override {}
  void Reserved129() override {}
  int32_t GetDefaultTargetFormat() override { return 0; }
  int32_t GetDefaultHighRangeTargetFormat() override { return 2; }
  // Whether a program is set for the stage (1 vertex ... 5 domain).
  bool IsCapabilityEnabled(int32_t stage) override;
  void ResetCameraState() override {}
  void SetRenderThreadMode(bool) override {}

  // --- Render states (D3D11RenderStates.cpp) ---
  void SetFlipProjectionY(bool flip) override;
  bool GetFlipProjectionY() override { return projectionFlipped_; }
  BlendStateHandle CreateBlendState(const BlendStateDesc*) override;
  DepthStateHandle CreateDepthState(const DepthStateDesc*) override;
  StencilStateHandle CreateStencilState(const StencilStateDesc*) override;
  RasterStateHandle CreateRasterState(const RasterStateDesc*) override;
  void SetBlendState(BlendStateHandle, float) override;
  void SetRasterState(RasterStateHandle) override;
  void SetDepthState(DepthStateHandle) override;
  void SetStencilState(StencilStateHandle, int32_t) override;
  void SetFramebufferSrgbConversion(bool on) override { srgbWriteRequested_ = on; }
  bool GetFramebufferSrgbConversion() override { return srgbWriteRequested_; }
  void SetReverseWinding(bool) override;
  void SetLineFillMode(bool) override;
  bool GetLineFillMode() override { return wireframe_; }
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void GetViewport(int32_t out[4]) override;
  void SetScissorRect(int32_t, int32_t, int32_t, int32_t) override;
  void DisableScissor() override;
  bool IsScissorEnabled() override { return scissorEnabled_; }
  void GetScissorRect(int32_t out[4]) override;
  void SetNormalizationMode(int32_t, bool mirrored) override;
  // Called by the draw preparation before every draw.
  void ApplyDepthStencilState();
  void ApplyRasterizerState();

  // --- Transforms (stored; the draws write the built-ins programs read from them) ---
  void SetWorldMatrix(const float world[16]) override { StoreWorldMatrix(world); }
  void SetViewMatrix(const float view[16]) override { StoreViewMatrix(view); }
  void SetProjectionMatrix(const float projection[16]) override;
  void GetWorldViewMatrix(float out[16]) override;
  const float* GetWorldMatrix() override { return StoredWorldMatrix(); }
  const float* GetViewMatrix() override { return StoredViewMatrix(); }
  const float* GetProjectionMatrix() override { return StoredProjectionMatrix(); }
  const float* GetViewProjectionMatrix() override { return StoredViewProjectionMatrix(); }
  // The projection as the device's programs take it (depth 0..1, Y
  // negated while rendering into textures).
  const float* DeviceProjection() const { return deviceProjection_; }
  uint32_t TransformDirtyBits() const { return transformDirty_; }

  // --- Fixed-function emulation (D3D11FixedFunction.cpp) ---
  void SetLightingState(bool, bool, int32_t) override;
  void SetMaterial(const float[4], const float[4], const float[4], const float[4], float) override;
  void SetColor(const float[4]) override;
  void TurnOffLightsFrom(int32_t) override;
  void SetLight(int32_t, const FixedLightDesc*) override;
  void SetAmbientLight(const float[4]) override;
  void ConfigureFog(const FogDesc*) override;
  void TurnOffFog() override;
  void SetTexCoordTransform(int32_t, int32_t, int32_t, bool, const float[16]) override;
  void PrepareDraw(bool) override;
  TextureCombinerHandle CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t, const TextureCombinerStage*,
                                               const MaterialPropertySheet*, bool, bool) override;
  void DestroyTextureCombiners(TextureCombinerHandle* combiners) override;
  void ApplyTextureCombiners(TextureCombinerHandle, const MaterialPropertySheet*) override;
  void ApplyResolvedTextureCombiners(TextureCombinerHandle, const DeviceTextureRecord*,
                                     const CombinerExtraValue*) override;
  // True for every word the emulation's generators write (the operations
  // and scales of the combiner tables), false for a word outside them.
  bool IsCombinerStageSupported(int32_t colourWord) override;
  void AddRecordedVertex(float, float, float) override;
  void SetRecordedNormal(float, float, float) override;
  void SetRecordedColor(float, float, float, float) override;
  void SetRecordedTexCoordAllUnits(float, float, float) override;
  void SetRecordedTexCoord(int32_t, float, float, float) override;
  void BeginRecordedPrimitives(PrimitiveTopology) override;
  void EndRecordedPrimitives() override;
  // Before a mesh or chunk draw: the units' coordinate sets and the
  // vertex colour as the layout has them.
  void SetFixedFunctionVertexLayout(const VertexChannelLayout& layout);
  // Test seam: the compiled-text path at every level (else the token path
  // at level 3 and above, when it exists).
  void UseFixedFunctionHlslPath(bool on);
  const d3d11::FixedFunctionState& FixedState() const { return fixed_; }
  size_t FixedProgramCount() const { return fixedPrograms_.size(); }
  int32_t FixedProgramsMade() const { return fixedProgramsMade_; }
  // The cache's entry of a key (null when none was made): the lookup the
  // draw preparation makes before every fixed-function draw.
  const D3D11FixedProgram* FindFixedProgram(const d3d11::FixedFunctionKey& key) const {
    auto found = fixedPrograms_.find(key);
    return found != fixedPrograms_.end() ? &found->second : nullptr;
  }
  bool BeginStateCapture(int32_t) override { return false; }
  bool EndStateCapture(StateCaptureRecord*) override { return false; }

  // --- Buffers and programs (D3D11Draws.cpp, D3D11ProgramParameters.cpp) ---
  GpuVertexBuffer* CreateVertexBuffer() override;
  void DeleteVertexBuffer(GpuVertexBuffer* buffer) override;
  DynamicVertexBufferBase* GetDynamicVertexBuffer() override;
  void SetPropertyOverrides(const PropertyValueBlock*) override;
  void ReleaseProgramConstantBlock(ProgramConstantBlockHandle) override;
  void CreateProgramConstantBlock(int32_t nameId, int32_t byteSize) override;
  void SetResolvedGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                              void* const valueBlocks[kProgramStageCount]) override;
  void PrepareGpuProgramLayout(GpuProgram*, int32_t) override;

  // --- Textures and samplers (D3D11Textures.cpp: 2D textures; cube, volume and region updates not yet) ---
  void SetTexture(int32_t stage, int32_t unit, int32_t samplerUnit, int32_t textureId, int32_t dimension,
                  float mipBias) override;
  void ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filter, int32_t wrap, int32_t anisotropy,
                            bool hasMipMaps, const uint8_t*) override;
  void FreeTextureId(int32_t) override {}
  void LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize, int32_t width,
                         int32_t height, int32_t format, int32_t mipCount, int32_t uploadFlags, int32_t skipMips,
                         int32_t usage, int32_t colorSpace) override;
  void UpdateTexture2DRegion(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t) override;
  void LoadCubeTextureData(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t) override;
  void LoadVolumeTextureData(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t) override;
  void ReleaseTexture(int32_t textureId) override;
  void* GetApiTextureHandle(int32_t textureId) override;
  // Every stage slot holding the id gets no view; its sampler entries are
  // forgotten.
  void UnbindTextureEverywhere(int32_t textureId);
  size_t TextureCount() const { return textures_.size(); }
  // The record of an id (null without one).
  const D3D11TextureRecord* TextureRecordOf(int32_t textureId) const {
    auto found = textures_.find(textureId);
    return found != textures_.end() ? &found->second : nullptr;
  }
  size_t SamplerCount() const { return samplers_.size(); }
  // The sampler object of a key, made on first use (null when Direct3D
  // refuses it).
  void* SamplerForKey(const D3D11SamplerKey& key);

  // --- Render surfaces (D3D11RenderSurfaces.cpp: 2D colour and depth surfaces; null is the back buffer) ---
  TargetSurfaceHandle CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int32_t, int32_t) override;
  TargetSurfaceHandle CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t, int32_t, int32_t, int32_t,
                                               int32_t) override;
  void DestroyTargetSurface(TargetSurfaceHandle* surface) override;
  // Both forms reach the one binding (BindSurfaces). The full form takes
  // the cube face from the low three bits of its last argument: its
  // level names no face, since a surface is drawn into at its first level
  // only (the base's form would hand the level on as the face). The simple
  // form takes the face as its last argument, as the Direct3D 9 device
  // does; every caller without a cube face passes 0 there.
  void BindTargetSurfaces(int32_t count, TargetSurfaceHandle* color, TargetSurfaceHandle depth, int32_t mipLevel,
                          int32_t faceAndFlags) override;
  void BindTargetSurfacesSimple(int32_t count, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                int32_t face) override;
  void DiscardTargetSurface(TargetSurfaceHandle) override {}
  void ResolveTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle) override;
  TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t) override;
  TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) override;
  bool CopyPixelsToImage(int32_t, int32_t, int32_t, int32_t, ImageReference*) override;
  bool CopyPixelsToTextureImage(int32_t, int32_t, int32_t, int32_t, void*, int32_t, int32_t) override;
  void CopyFramebufferToTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle, int32_t, int32_t, int32_t,
                                      int32_t) override;
  void SetTargetSurfaceFlags(TargetSurfaceHandle, int32_t, int32_t) override {}

  // --- Compute (D3D11Compute.cpp) ---
  void SetComputeOption(int32_t) override {}
  void SetStructuredBufferData(StructuredBufferHandle, const void*, int32_t) override;
  void GetStructuredBufferData(StructuredBufferHandle, void*, int32_t) override;
  void CopyStructuredBufferCounter(StructuredBufferHandle, StructuredBufferHandle, int32_t) override;
  void BindShaderWriteTexture(int32_t, int32_t) override;
  void BindShaderWriteBuffer(int32_t, StructuredBufferHandle) override;
  void ClearShaderWriteBindings() override;
  ComputeProgramHandle CreateComputeProgram(ComputeProgramHandle* outHandle, const void* code,
                                            int32_t codeSize) override;
  void DestroyComputeProgram(ComputeProgramHandle* program) override;
  void CreateComputeConstantBuffers(int32_t count, const int32_t sizes[], ComputeConstantBufferHandle out[]) override;
  void DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) override;
  void CreateStructuredBuffer(StructuredBufferHandle, int32_t, int32_t, int32_t) override;
  void ReleaseStructuredBuffer(StructuredBufferHandle) override;
  void UpdateComputeConstantBuffers(int32_t bufferCount, ComputeConstantBufferHandle buffers[16], uint32_t dirtyMask,
                                    int32_t totalSize, const void* data, const int32_t sizes[16],
                                    const int32_t offsets[16], const int32_t bindIndices[16]) override;
  void SetComputeResources(int32_t, const int32_t[16], const int32_t[16], int32_t, const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], const int32_t[16]) override;
  void DispatchComputeProgram(ComputeProgramHandle, int32_t, int32_t, int32_t) override;
  void DrawWithoutVertexData(int32_t, int32_t, int32_t) override;
  void DrawWithoutVertexDataIndirect(int32_t, StructuredBufferHandle, int32_t) override;
  // The entry of a buffer handle (null without one).
  const D3D11StructuredBuffer* StructuredBufferOf(StructuredBufferHandle handle) const {
    auto found = structuredBuffers_.find(handle);
    return found != structuredBuffers_.end() ? &found->second : nullptr;
  }
  size_t StructuredBufferCount() const { return structuredBuffers_.size(); }

  // --- The swap chain (D3D11SwapChain.cpp) ---
  // Makes or re-targets the swap chain for the window; writes 4, 4, 4 and 0
  // into the outs. False (one log line) when the swap chain or its
  // back-buffer views could not be made.
  bool SetUpSwapChain(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen,
                      int32_t presentInterval, int32_t sampleCount, int32_t outs[4]);
  // The back buffers at a new client size; nothing without a swap chain.
  void ResizeSwapChainBuffers(int32_t width, int32_t height);
  const D3D11TargetSurface& BackBufferColour() const { return backColour_; }
  const D3D11TargetSurface& BackBufferDepth() const { return backDepth_; }

  // --- Draws with programs (D3D11Draws.cpp) ---
  D3D11DrawState& ProgramDrawState();
  // Sets the topology of the index through the table of the bound stages;
  // false for one that cannot be drawn.
  bool SetPrimitiveTopology(int32_t topology);
  // The input layout of the channel records for the current vertex
  // program's signature (made once per key; null without a signature).
  void* InputLayoutFor(const VertexChannelLayout& layout);
  // The vertex program's input signature, or the fixed-function pair's
  // while no vertex program is set.
  const std::vector<uint8_t>* CurrentInputSignature();
  void CountDraw(int32_t primitives, int32_t vertices);
  // The fog buffer's values for the fog state (ComputeFogConstants).
  void ComputeFogConstantsNow(float out[8]) const;

  // --- Geometry written every frame (D3D11DynamicBuffers.cpp, D3D11RecordedPrimitives.cpp) ---
  D3D11DynamicState& DynamicGeometry();
  // The dynamic vertex buffer, made on the first call.
  DynamicVertexBufferBase* DynamicBuffer();
  // Sets the input layout when it differs from the one set last.
  void ApplyInputLayout(void* layout);
  // Room for up to 64,000 indices in the shared dynamic index buffer
  // (`room` gets how many, `startIndex` the first one's place); null when
  // the buffer could not be made or mapped. The unmap binds the buffer and
  // moves the ring behind the `used` indices.
  uint16_t* MapSharedIndices(int32_t count, int32_t* room, uint32_t* startIndex);
  void UnmapSharedIndices(int32_t used);
  // One line for the first draw the 64,000-index limit cuts.
  void ReportCutSharedIndices(int32_t wanted, int32_t drawn);
  // Draws what is recorded (a flush); the recording goes on.
  void FlushRecordedPrimitives();
  // The twelve-element layout of the recorded vertex for the current
  // vertex program's signature (made once per signature; null without).
  void* RecordedInputLayout();
  // --- Program parameters (D3D11ProgramParameters.cpp) ---
  // Writes the built-in matrices and the float array into the buffers of
  // the stages whose programs use them (each computed once, only when
  // some stage uses it), then the per-draw values (the block is emptied).
  void WriteProgramBuiltIns();
  void WritePerDrawValues();
  // A program going away is no longer the program of any stage.
  void ForgetProgram(const D3D11Program* program);
  // The texture matrix of a unit (0-7) as SetTexCoordTransform left it.
  const float* TextureMatrix(int32_t unit) const { return textureMatrices_[unit & 7]; }
  // The shader view of a structured buffer for a program's buffer
  // parameter (null without an entry or a view).
  void* StructuredBufferShaderView(uint32_t handle) const;

  // --- What the tests read ---
  // The per-draw values the next draw writes (SetPropertyOverrides' copy).
  const PropertyValueBlock& PerDrawValues() const { return perDrawValues_; }
  uint32_t ReportedPendingGroups() const { return reportedGroups_; }
  size_t BlendRecordCount() const { return blends_.size(); }
  size_t DepthStencilObjectCount() const { return depthStencilObjects_.size(); }
  size_t RasterizerObjectCount() const { return rasterizerObjects_.size(); }
  const void* AppliedRasterizer() const { return appliedRasterizer_; }
  const void* AppliedDepthStencil() const { return appliedDepthStencil_; }
  int32_t AppliedStencilReference() const { return appliedStencilReference_; }
  BlendStateHandle AppliedBlend() const { return appliedBlend_; }
  int32_t AlphaTestFunction() const { return alphaTestFunction_; }
  const float* AlphaReference() const { return alphaReference_; }
  bool RasterizerDirty() const { return rasterizerDirty_; }
  bool DepthStencilDirty() const { return depthStencilDirty_; }
  int32_t BoundTextureId(int32_t stage, int32_t slot) const;
  int32_t BoundSamplerTextureId(int32_t stage, int32_t slot) const;
  // The colour view bound for the back buffer (the plain or the sRGB one,
  // by the sRGB-write state) and the depth view.
  const void* BoundColourView() const { return boundColourView_; }
  const void* BoundDepthView() const { return boundDepthView_; }
  int32_t TargetSwitches() const { return targetSwitches_; }
  int32_t HighestWriteSlot() const { return highestWriteSlot_; }
  const D3D11ResolveEntry& ResolveEntry(int32_t index) const { return resolveCache_[index]; }
  // Resolves a multisampled 2D texture (`format` its DXGI format) into the
  // cache's entry of its size and format; null (one log line) when the
  // entry's texture could not be made, and nothing is resolved then.
  D3D11ResolveEntry* ResolveInto(void* source, int32_t width, int32_t height, uint32_t format, bool srgb);

 private:
  void ReportPending(D3D11PendingGroup group);
  void ResetDynamicState();
  void ReleaseStateObjects();
  void ReleaseDrawState();
  // The fixed-function branch of the draw preparation (its own work).
  void PrepareFixedFunctionDraw();
  d3d11::FixedFunctionGenerator* FixedGenerator();
  D3D11FixedProgram& FixedProgramFor(const d3d11::FixedFunctionKey& key);
  void ReleaseFixedPrograms();
  // The program-stage apply: the stage's buffers found and recorded, the
  // values of its layout written at their offsets, its textures and buffer
  // views bound, its built-in table taken.
  void ApplyProgramStage(int32_t stage, D3D11Program* program, const uint8_t* values);
  // A fog variant that cannot be made turns the device's fog off until fog
  // is configured again.
  void TurnOffFogForFailedVariant();
  // Back buffer (D3D11SwapChain.cpp).
  bool CreateBackBufferViews(int32_t width, int32_t height, int32_t samples, bool linear);
  void ReleaseBackBufferViews();
  // Binds the back buffer's colour view chosen by the sRGB-write state and
  // its depth view.
  void BindBackBuffer();
  // Binds the surfaces (null colour and depth: the back buffer).
  // The face (0-5) picks a cube surface's views; -1 is face 0.
  void BindSurfaces(int32_t count, D3D11TargetSurface* const* colour, D3D11TargetSurface* depth, bool force,
                    int32_t face = 0);
  void ReleaseSurface(D3D11TargetSurface& surface);
  void RebindTargetsForSrgbWrite();
  // Whether the texture is one of the colour targets bound now.
  bool IsBoundColourTexture(const void* texture) const;
  // Copies and read-back (D3D11SurfaceCopies.cpp). The colour texture
  // copies and read-backs take (the first bound colour surface, else the
  // back buffer's), single-sampled through the resolve cache; null (with
  // the reason logged or reported) when there is none or its resolve failed.
  // `view` (when given) gets the source's 2D shader view (null when it
  // has none: a surface without a texture id, a cube, a volume).
  void* SingleSampleSourceTexture(uint32_t* format, int32_t* width, int32_t* height, void** view = nullptr);
  // The framebuffer copy between formats of other widths: the rectangle
  // drawn as a point-sampled quad into the destination's corner, then the
  // targets, viewport, scissor, matrices and states put back.
  void CopyFramebufferByQuad(D3D11TargetSurface& destination, void* sourceView, int32_t sourceWidth,
                             int32_t sourceHeight, int32_t x, int32_t y, int32_t width, int32_t height);
  void ReleaseResolveCache();
  // Maps a staging copy of the rectangle (y from the bottom); false when
  // refused or when Direct3D fails; `unmap` then releases it.
  bool MapTargetRectangle(int32_t x, int32_t y, int32_t width, int32_t height, void** staging, const uint8_t** rows,
                          uint32_t* pitch);
  void UnmapTargetRectangle(void* staging);

  int32_t targetWidth_ = 0, targetHeight_ = 0;
  int32_t screenWidth_ = 0, screenHeight_ = 0;
  uint32_t reportedGroups_ = 0;

  D3D11TargetSurface backColour_;
  D3D11TargetSurface backDepth_;
  void* boundColourView_ = nullptr;
  void* boundDepthView_ = nullptr;
  // The binding as asked (also when it bound nothing), and the switches to
  // other targets than the back buffer.
  D3D11TargetSurface* boundColour_[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t boundColourCount_ = 0;
  D3D11TargetSurface* boundDepth_ = nullptr;
  int32_t boundFace_ = 0;
  // Random-write slots 0-3 (the API's unordered-access slots, above the
  // colour targets): a texture id or a structured buffer, and the highest
  // slot in use (-1 none).
  int32_t writeTextures_[4] = {0, 0, 0, 0};
  StructuredBufferHandle writeBuffers_[4] = {0, 0, 0, 0};
  int32_t highestWriteSlot_ = -1;
  bool bindingRemembered_ = false;
  bool bindingSrgb_ = false;
  int32_t targetSwitches_ = 0;
  D3D11ResolveEntry resolveCache_[kD3D11ResolveCacheEntries];
  uint32_t resolveTick_ = 0;

  // Description caches: handles are the addresses of the stored copies.
  std::map<std::array<int32_t, 9>, D3D11BlendRecord> blends_;
  std::map<std::array<int32_t, 2>, DepthStateDesc> depths_;
  std::map<std::array<int32_t, 11>, StencilStateDesc> stencils_;
  std::map<std::array<uint32_t, 3>, RasterStateDesc> rasters_;
  // Built objects (ID3D11DepthStencilState, ID3D11RasterizerState), never
  // evicted.
  std::map<D3D11DepthStencilKey, void*> depthStencilObjects_;
  std::map<D3D11RasterKey, void*> rasterizerObjects_;

  const RasterStateDesc* currentRaster_ = nullptr;
  const DepthStateDesc* currentDepth_ = nullptr;
  const StencilStateDesc* currentStencil_ = nullptr;
  int32_t stencilReference_ = 0;
  BlendStateHandle appliedBlend_ = nullptr;
  bool blendApplied_ = false;
  void* appliedRasterizer_ = nullptr;
  void* appliedDepthStencil_ = nullptr;
  int32_t appliedStencilReference_ = kD3D11UnsetStencilReference;
  bool rasterizerDirty_ = true;
  bool depthStencilDirty_ = true;
  int32_t alphaTestFunction_ = 0;
  float alphaReference_[4] = {0, 0, 0, 0};
  bool projectionFlipped_ = false;
  bool mirrored_ = false;
  bool reverseWinding_ = false;
  bool wireframe_ = false;
  bool scissorEnabled_ = false;
  bool srgbWriteRequested_ = false;
  bool srgbWriteApplied_ = false;
  int32_t viewport_[4] = {0, 0, 0, 0};
  int32_t scissor_[4] = {0, 0, 0, 0};

  float deviceProjection_[16];
  uint32_t transformDirty_ = 7;
  int32_t fogModeSet_ = -1;
  float fogValues_[7];  // colour, start, end, density

  // Compute (D3D11Compute.cpp): the buffer table, and the programs and
  // constant buffers this device made (with their byte sizes), so that a
  // handle it never made reaches no Direct3D call.
  void ReleaseStructuredBuffers();
  std::map<StructuredBufferHandle, D3D11StructuredBuffer> structuredBuffers_;
  std::set<void*> computePrograms_;
  std::map<void*, int32_t> computeConstantSizes_;

  // Textures (D3D11Textures.cpp).
  void ReleaseTextures();
  std::map<int32_t, D3D11TextureRecord> textures_;
  std::map<std::array<uint8_t, 8>, void*> samplers_;
  void* boundSamplerObjects_[kD3D11ShaderStages][kD3D11StageSlots];
  bool reportedTextureUnit_ = false;

  int32_t boundTextures_[kD3D11ShaderStages][kD3D11StageSlots];
  int32_t boundSamplers_[kD3D11ShaderStages][kD3D11StageSlots];
  int32_t boundCounts_[kD3D11ShaderStages];

  D3D11DrawState* drawState_ = nullptr;
  void ReleaseDynamicGeometry();
  D3D11DynamicState* dynamicState_ = nullptr;

  // Program parameters: each stage's applied layout, the buffer (index in
  // the constant-buffer set, -1 none) of each of its built-in table's
  // entries, and of the two texture matrices the table has no entry for
  // (units 6 and 7, found by name: buffer, byte offset, rows).
  GpuProgramParamLayout* stageLayouts_[kD3D11ShaderStages] = {};
  int32_t builtinBuffers_[kD3D11ShaderStages][16];
  int32_t extraTextureMatrices_[2][3] = {{-1, 0, 0}, {-1, 0, 0}};
  float textureMatrices_[8][16];
  PropertyValueBlock perDrawValues_;

  // Fixed-function emulation: the state, the program cache (never
  // evicted) and its generator.
  d3d11::FixedFunctionState fixed_;
  std::map<d3d11::FixedFunctionKey, D3D11FixedProgram, d3d11::FixedFunctionKeyLess> fixedPrograms_;
  std::unique_ptr<d3d11::FixedFunctionGenerator> fixedGenerator_;
  bool forceFixedHlsl_ = false;
  bool reportedFixedFailure_ = false;
  int32_t fixedProgramsMade_ = 0;
};

// The device object that exists (null without one).
D3D11RenderDevice* GetLiveD3D11Device();

// The compute capability record at the runtime's level: compute programs
// and 65,535 groups per axis at level 5, nothing below.
void FillD3D11ComputeCapabilities();

// The creator of kind 2: the runtime, the capability record, the device.
RenderDevice* CreateD3D11RenderDevice(bool referenceDevice);
// Registers the creator of kind 2 and the display manager's swap-chain
// calls (Winelib programs).
void RegisterD3D11RenderDevice();

}  // namespace orrery
