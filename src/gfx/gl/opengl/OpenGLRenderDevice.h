// The desktop OpenGL device (renderer kind 0): fixed-function state through
// a cache that skips redundant calls, textures of every format the record
// allows, render targets through framebuffer objects, assembly and
// high-level programs, client vertex arrays fed from buffer objects, the
// recorded immediate-mode primitives, and the fixed-function texture
// combiners. It runs in the contexts of the window-and-context service
// (GlWindowContextService.h) that the shell installs.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "core/memory/GrowableArray.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "shader/properties/PropertyValueBlock.h"

namespace orrery {

class GlDynamicVertexBuffer;

// Creates the device: main context, entry points, capability record,
// workarounds; null (with the reason logged) when any of it fails.
RenderDevice* CreateOpenGLRenderDevice();

inline constexpr int32_t kGlTextureUnitCount = 16;
inline constexpr int32_t kGlArrayTargetCount = 29;

// Stored state objects: the description, then what the device derives from
// it once.
struct GlBlendState {
  BlendStateDesc desc;
  uint32_t alphaFunction;
  uint32_t factors[4];
  uint32_t equations[2];
  uint8_t needsBlending;
};
struct GlDepthState {
  DepthStateDesc desc;
  uint32_t function;
};
struct GlStencilState {
  StencilStateDesc desc;
  uint32_t front[4];
  uint32_t back[4];
};
struct GlRasterState {
  RasterStateDesc desc;
};

// Colour target and depth target surfaces.
struct GlTargetSurface {
  int32_t textureId;  // 0 = none
  int32_t width;
  int32_t height;
  uint8_t isColor;
  uint32_t renderbuffer;  // 0 = none
  int32_t format;         // render-texture format (colour) or depth format (depth)
  int32_t dimension;      // 2 or 4
  int32_t flags;          // bit 1 mip maps after rendering, bit 2 sRGB
  // A multisampled colour surface draws into this renderbuffer, which is
  // resolved into the texture when the surface is left (0: not multisampled).
  int32_t samples;
  uint32_t multisampleBuffer;
  // Bits about the contents that callers set after creation
  // (SetTargetSurfaceFlags; bit 1: the contents need not be kept). Apart
  // from `flags`, whose bit 1 asks for mip maps whenever the surface is left.
  int32_t contentFlags;
};

class OpenGLRenderDevice final : public RenderDevice {
 public:
  OpenGLRenderDevice();
  ~OpenGLRenderDevice() override;

  // --- Render state (state cache) ---
  void ForgetCachedState() override;
  void Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) override;
  void SetFlipProjectionY(bool flip) override { flipProjectionY_ = flip; }
  bool GetFlipProjectionY() override { return flipProjectionY_; }
  BlendStateHandle CreateBlendState(const BlendStateDesc* desc) override;
  DepthStateHandle CreateDepthState(const DepthStateDesc* desc) override;
  StencilStateHandle CreateStencilState(const StencilStateDesc* desc) override;
  RasterStateHandle CreateRasterState(const RasterStateDesc* desc) override;
  void SetBlendState(BlendStateHandle blend, float alphaTestReference) override;
  void SetRasterState(RasterStateHandle raster) override;
  void SetDepthState(DepthStateHandle depth) override;
  void SetStencilState(StencilStateHandle stencil, int32_t reference) override;
  void SetFramebufferSrgbConversion(bool on) override;
  bool GetFramebufferSrgbConversion() override;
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
  void SetNormalizationMode(int32_t mode, bool mirrored) override;
  void SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode) override;
  void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                   float shininess) override;
  void SetColor(const float color[4]) override;
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void GetViewport(int32_t out[4]) override;
  void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void DisableScissor() override;
  bool IsScissorEnabled() override { return scissorOn_ == 1; }
  void GetScissorRect(int32_t out[4]) override;
  void TurnOffLightsFrom(int32_t firstLight) override;
  void SetLight(int32_t index, const FixedLightDesc* light) override;
  void SetAmbientLight(const float color[4]) override;
  void ConfigureFog(const FogDesc* fog) override;
  void TurnOffFog() override;

  // --- Fixed-function texture stages ---
  TextureCombinerHandle CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t stageCount,
                                               const TextureCombinerStage* stages, const MaterialPropertySheet* sheet,
                                               bool litOrColored, bool separateSpecular) override;
  void DestroyTextureCombiners(TextureCombinerHandle* combiners) override;
  void ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet* sheet) override;
  bool IsCombinerStageSupported(int32_t colorCombiner) override;
  void ApplyResolvedTextureCombiners(TextureCombinerHandle combiners, const DeviceTextureRecord* textures,
                                     const CombinerExtraValue* extraValues) override;
  void SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                            const float matrix[16]) override;

  // --- Textures ---
  void SetTexture(int32_t shaderStage, int32_t unit, int32_t samplerIndex, int32_t textureId, int32_t dimension,
                  float mipBias) override;
  void ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filterMode, int32_t wrapMode,
                            int32_t anisoLevel, bool hasMipMaps, const uint8_t* textureFlag) override;
  void FreeTextureId(int32_t) override {}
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
  void* GetApiTextureHandle(int32_t textureId) override {
    return reinterpret_cast<void*>(static_cast<intptr_t>(textureId));
  }

  // --- Render targets and read-back ---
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
  void DiscardTargetSurface(TargetSurfaceHandle) override {}
  void ResolveTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth) override;
  TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) override;
  TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) override;
  void SetTargetSurfaceFlags(TargetSurfaceHandle surface, int32_t value, int32_t keepMask) override;
  bool CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height, ImageReference* image) override;
  bool CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height, void* destination,
                                int32_t destinationX, int32_t destinationY) override;
  void CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth, int32_t x, int32_t y,
                                      int32_t width, int32_t height) override;
  // Binds and reports whether anything changed (false when the same surfaces
  // and face were bound already).
  bool BindTargets(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth, int32_t face);
  // Reads 32-bit RGBA rows, tightly packed, bottom row first.
  bool ReadPixelsRgba(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* destination);
  // Reads into an image of format 1, 3 or 5 (1, 3 or 4 bytes per pixel) at
  // a destination position; false for other formats or a rectangle that
  // does not fit the image.
  bool ReadPixelsIntoImage(int32_t format, int32_t imageWidth, int32_t imageHeight, int32_t rowBytes,
                           uint8_t* pixels, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                           int32_t destinationY);
  // False when the first bound colour surface is a depth format.
  bool IsColorWriteAllowed() const;
  // Resolves a multisampled colour surface into its texture (nothing for
  // others); the resolved texture is then the read framebuffer's.
  void ResolveMultisampledColor(GlTargetSurface* surface);
  // Before a read-back from a bound multisampled target: resolves it and
  // answers true (the caller binds the binding framebuffer again after).
  bool ResolveBoundForReading();

  // --- Programs ---
  bool IsCapabilityEnabled(int32_t stage) override;
  void ReleaseProgramConstantBlock(ProgramConstantBlockHandle) override {}
  void CreateProgramConstantBlock(int32_t, int32_t) override {}
  void SetPropertyOverrides(const PropertyValueBlock* block) override;
  void SetResolvedGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                              void* const valueBlocks[kProgramStageCount]) override;
  void PrepareGpuProgramLayout(GpuProgram* program, int32_t variant) override;
  void PrepareDraw(bool recordedPrimitives) override;
  // Forgets every stage binding of the program's OpenGL objects (before the
  // program is destroyed).
  void ForgetProgramBindings(const GpuProgram* program);
  // Forgets one stage's binding (its OpenGL binding changed behind it).
  void ForgetStageBinding(int32_t stage);
  // The cached fog colour and (density, start, end, 0).
  void GetFogValues(float color[4], float values[4]) const;

  // --- Geometry ---
  GpuVertexBuffer* CreateVertexBuffer() override;
  void DeleteVertexBuffer(GpuVertexBuffer* buffer) override;
  DynamicVertexBufferBase* GetDynamicVertexBuffer() override;
  void AddRecordedVertex(float x, float y, float z) override;
  void SetRecordedNormal(float x, float y, float z) override;
  void SetRecordedColor(float r, float g, float b, float a) override;
  void SetRecordedTexCoordAllUnits(float s, float t, float r) override;
  void SetRecordedTexCoord(int32_t unit, float s, float t, float r) override;
  void BeginRecordedPrimitives(PrimitiveTopology kind) override;
  void EndRecordedPrimitives() override;
  void ReleaseMeshBuffers(MeshBuffersHandle) override {}
  bool UsesTexCoordArrays() override { return false; }
  bool UsesTexCoordArray(int32_t) override { return false; }
  bool UsesSecondTexCoordArrays() override { return false; }
  bool UsesSecondTexCoordArray(int32_t) override { return false; }

  // The array machinery the buffers draw through.
  void BindArrayBuffer(uint32_t buffer);
  void BindElementBuffer(uint32_t buffer);
  void ForgetBoundBuffer(uint32_t buffer);
  void ForgetArrayPointers();
  void BeginArrays() { wantedArrays_ = 0; }
  void SetArray(int32_t target, const uint8_t* pointer, int32_t components, int32_t format, int32_t stride);
  void ApplyArrayEnables();
  // Issues the indexed draw in chunks and counts the statistics.
  void DrawIndexedChunks(PrimitiveTopology topology, int32_t indexCount, const uint16_t* indices,
                         int32_t vertexCount);
  void CountDraw(int32_t primitives, int32_t vertices);

  // --- Frame, contexts and presentation ---
  PresentPoint GetPresentPoint() override { return 1; }
  void BeginFrame() override { SetInsideFrame(true); }
  void EndFrame() override { SetInsideFrame(false); }
  void PresentFrame() override;
  bool IsDeviceValid() override { return true; }
  bool HandleDeviceLoss() override { return true; }
  void FinishRendering() override;
  void Reserved98() override {}
  void FlushAndWait() override;
  int32_t InsertFence() override { return 0; }
  void WaitForFence(int32_t) override {}
  // Behind a command queue (the front end records this device as the real
  // one) the graphics context moves between the render thread and a thread
  // that claims it: a claim makes the active context current on the calling
  // thread, a return releases it there. A device used directly keeps its
  // context where it is.
  void ClaimDeviceForThread() override;
  void ReturnDeviceFromThread() override;
  bool BeginStateCapture(int32_t) override { return false; }
  bool EndStateCapture(StateCaptureRecord*) override { return false; }
  void Reserved118() override {}
  void NotifyContextChanged(void* context) override;
  void Reserved129() override {}
  int32_t GetTargetWidth() override { return targetWidth_; }
  int32_t GetTargetHeight() override { return targetHeight_; }
  void SetTargetSize(int32_t width, int32_t height) override;
  void SetScreenSize(int32_t width, int32_t height) override;
  int32_t GetDefaultTargetFormat() override { return 0; }
  int32_t GetDefaultHighRangeTargetFormat() override { return 2; }
  // The main context's handle, the context every other one shares with.
  void* GetApiDeviceHandle() override;
  void ResetCameraState() override {}
  void SetRenderThreadMode(bool onRenderThread) override;

  // --- Compute programs (GlComputePrograms.cpp) where the context has
  // compute shaders (hasComputePrograms): a program is the GLSL text of one
  // compute shader; constant buffers are uniform buffers bound at the
  // kernel's indices, data and writable buffers storage buffers (a counter
  // at the atomic-counter binding of the same index), textures 2D textures
  // on texture units, writable textures image units. Every dispatch ends
  // with a memory barrier, so read-backs and later draws see its writes.
  // Bind indices past the context's limits and group counts of 0, below or
  // above its limits are refused with one report per call.
  void SetComputeOption(int32_t) override {}
  ComputeProgramHandle CreateComputeProgram(ComputeProgramHandle* outHandle, const void* code,
                                            int32_t codeSize) override;
  void UpdateComputeConstantBuffers(int32_t bufferCount, ComputeConstantBufferHandle buffers[16], uint32_t dirtyMask,
                                    int32_t totalSize, const void* data, const int32_t sizes[16],
                                    const int32_t offsets[16], const int32_t bindIndices[16]) override;
  // Structured buffers: shader storage buffers where the context has them
  // (hasStructuredBuffers); append and counter buffers keep their hidden
  // counter in a second, 4-byte buffer. Operations on handles without a
  // buffer do nothing.
  void SetStructuredBufferData(StructuredBufferHandle buffer, const void* data, int32_t size) override;
  void GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) override;
  void CopyStructuredBufferCounter(StructuredBufferHandle source, StructuredBufferHandle destination,
                                   int32_t byteOffset) override;
  // Random-write targets: the texture bound to an image unit for reading
  // and writing as 8-bit RGBA, a buffer to the storage-buffer binding of
  // the same index (its counter to the atomic-counter binding of that
  // index); units past the capability are ignored.
  void BindShaderWriteTexture(int32_t index, int32_t textureId) override;
  void BindShaderWriteBuffer(int32_t index, StructuredBufferHandle buffer) override;
  void ClearShaderWriteBindings() override;
  // The texture bound to a random-write unit (0: none).
  int32_t GetShaderWriteTexture(int32_t index) const {
    return index >= 0 && index < kMaxShaderWriteTargets ? shaderWriteTextures_[index] : 0;
  }
  StructuredBufferHandle GetShaderWriteBuffer(int32_t index) const {
    return index >= 0 && index < kMaxShaderWriteTargets ? shaderWriteBuffers_[index] : 0;
  }
  // The OpenGL buffer behind a handle (0: none) and its size in bytes.
  uint32_t GetStructuredBufferName(StructuredBufferHandle buffer, int64_t* byteSize = nullptr) const;
  // Binds a buffer that a material or the global values name to a storage
  // binding point for the next draws (0: the binding is emptied).
  void BindStorageBuffer(int32_t bindingPoint, StructuredBufferHandle buffer);
  void DestroyComputeProgram(ComputeProgramHandle* program) override;
  void CreateComputeConstantBuffers(int32_t count, const int32_t[], ComputeConstantBufferHandle out[]) override;
  void DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) override;
  void CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride, int32_t flags) override;
  void ReleaseStructuredBuffer(StructuredBufferHandle buffer) override;
  void SetComputeResources(int32_t textureCount, const int32_t textureIds[16], const int32_t textureBindIndices[16],
                           int32_t samplerCount, const int32_t samplerWords[16], int32_t bufferCount,
                           const StructuredBufferHandle bufferHandles[16], const int32_t bufferBindIndices[16],
                           int32_t writableCount, const StructuredBufferHandle writableBuffers[16],
                           const int32_t writableTextureIds[16], const int32_t writableBindIndices[16]) override;
  void DispatchComputeProgram(ComputeProgramHandle program, int32_t groupsX, int32_t groupsY,
                              int32_t groupsZ) override;
  // The OpenGL program of a compute program handle (0: none).
  static uint32_t GetComputeProgramName(ComputeProgramHandle program);
  void DrawWithoutVertexData(int32_t topology, int32_t vertexCount, int32_t instanceCount) override;
  // The four counts (vertices, instances, first vertex, first instance)
  // come from the buffer at the offset, which must be 4-byte aligned with
  // the 16 bytes inside the buffer; otherwise nothing is drawn.
  void DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle argumentsBuffer,
                                     int32_t byteOffset) override;

  // Disables the fixed-function targets of every unit that has one (only
  // marks them unset while a fragment program is bound), unbinds every
  // program stage and both buffer objects: done around context switches.
  void ReleaseTextureUnitsAndPrograms();

  // The texture unit records (tests read them).
  struct TextureUnit {
    int32_t textureId;
    int32_t target;  // dimension 0-4, -1 unset
    int32_t colorCombiner;
    int32_t alphaCombiner;
    float environmentColor[4];
    int32_t texGenMode;
    float lodBias;
  };
  const TextureUnit& GetTextureUnit(int32_t unit) const { return units_[unit & 15]; }
  int32_t GetBoundProgramKind(int32_t stage) const { return stages_[stage % kProgramStageCount].kind; }
  uint32_t GetBindingFramebuffer() const { return bindingFramebuffer_; }

 private:
  struct StageBinding {
    GpuProgram* program;
    int32_t kind;       // -1 unset, 0 none
    int64_t glProgram;  // -1 unset
  };
  struct LightCache {
    int32_t enabled;
    float attenuation;
    float spotAngle;
  };

  void ApplyFrontFace();
  void SelectUnit(int32_t unit);
  void DisableUnitTarget(int32_t unit);
  void SetCombiners(int32_t unit, int32_t colorWord, int32_t alphaWord);
  // Disables (or marks unknown) the fixed-function targets of the units
  // from `first` on.
  void ReleaseUnitsFrom(int32_t first);
  void ApplyTextureRecord(int32_t unit, const DeviceTextureRecord& record);
  void ResetUnit(int32_t unit);
  void BindStageProgram(int32_t fogMode, int32_t stage, GpuProgram* program);
  void LeaveStageKind(int32_t stage, int32_t kind);
  void SetStageMatrix(int32_t stage, int32_t location, const float matrix[16]);
  void SetStageVector(int32_t stage, int32_t location, const float* vector, int32_t components);
  void EnsureBindingFramebuffer();
  void UnbindBuffers();

  // State objects, keyed by their descriptions' bytes.
  template <typename Desc>
  using StateKey = std::array<uint8_t, sizeof(Desc)>;
  std::map<StateKey<BlendStateDesc>, GlBlendState> blendStates_;
  std::map<StateKey<DepthStateDesc>, GlDepthState> depthStates_;
  std::map<StateKey<StencilStateDesc>, GlStencilState> stencilStates_;
  std::map<StateKey<RasterStateDesc>, GlRasterState> rasterStates_;

  // The render-state cache.
  const GlBlendState* currentBlend_ = nullptr;
  const GlDepthState* currentDepth_ = nullptr;
  const GlStencilState* currentStencil_ = nullptr;
  const GlRasterState* currentRaster_ = nullptr;
  int32_t stencilReference_ = -1;
  int32_t colorMask_ = -1;
  int32_t blendOn_ = -1;
  int32_t blendFactors_[4] = {-1, -1, -1, -1};
  int32_t blendEquations_[2] = {-1, -1};
  int32_t alphaFunction_ = -1;
  float alphaReference_ = 0.0f;
  int32_t depthFunction_ = -1;
  int32_t depthWrite_ = -1;
  int32_t cullMode_ = -1;
  float polygonFactor_ = 0.0f;
  float polygonUnits_ = 0.0f;
  uint8_t windingFlipped_ = 0;
  uint8_t windingReversed_ = 0;
  int32_t normalMode_ = -1;
  bool lineFill_ = false;
  bool flipProjectionY_ = false;
  int32_t lighting_ = -1;
  int32_t separateSpecular_ = -1;
  int32_t colorMaterial_ = -1;
  float materialColors_[4][4];
  float shininess_ = 0.0f;
  float ambient_[4];
  int32_t cachedFogMode_ = -1;
  float fogColor_[4];
  float fogStart_ = 0.0f;
  float fogEnd_ = 0.0f;
  float fogDensity_ = 0.0f;
  LightCache lights_[8];
  int32_t viewport_[4] = {0, 0, 0, 0};
  int32_t scissor_[4] = {0, 0, 0, 0};
  int32_t scissorOn_ = -1;

  // Texture units, program stages and per-draw values.
  TextureUnit units_[kGlTextureUnitCount];
  uint32_t clampWrap_ = 0x2900;  // GL_CLAMP until edge clamping is known
  StageBinding stages_[kProgramStageCount];
  PropertyValueBlock perDrawValues_;

  // Render targets.
  uint32_t bindingFramebuffer_ = 0;
  uint32_t copyFramebuffer_ = 0;
  uint32_t resolveFramebuffers_[2] = {0, 0};  // read (multisampled), draw (texture)
  GlTargetSurface* boundColors_[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t boundColorCount_ = 0;
  int32_t attachedColorCount_ = 0;
  GlTargetSurface* boundDepth_ = nullptr;
  int32_t boundFace_ = 0;
  bool noColorTarget_ = false;
  uint32_t backBufferFramebuffer_ = 0;
  int32_t targetWidth_ = 0;
  void* presentedContext_ = nullptr;  // the window context whose frames were announced
  int32_t targetHeight_ = 0;

  // Geometry.
  GlDynamicVertexBuffer* dynamicBuffer_ = nullptr;
  uint32_t wantedArrays_ = 0;
  uint8_t enabledArrays_[kGlArrayTargetCount];
  // What each array pointer was last given, so that a draw with the same
  // arrays from the same buffer does not specify them again.
  struct ArrayPointer {
    const uint8_t* pointer;
    uint32_t buffer;
    int32_t components;
    uint32_t type;
    int32_t stride;
  };
  ArrayPointer arrayPointers_[kGlArrayTargetCount];
  uint32_t boundArrayBuffer_ = 0;
  uint32_t boundElementBuffer_ = 0;
  int32_t recordedMode_ = 0;
  GrowableArray<uint8_t> recorded_{44};
  // The recorded vertices laid out as arrays, kept between recordings.
  GrowableArray<float> recordedArrays_{44};
  // Draws the recording from arrays in the dynamic buffer's stream; false
  // when the context cannot (the recording is then replayed vertex by vertex).
  bool DrawRecordedFromStream(int32_t mode, int32_t* vertexCount);
  int32_t DrawRecordedVertexByVertex(int32_t mode);
  // The texture of each random-write unit (0: none).
  std::array<int32_t, kMaxShaderWriteTargets> shaderWriteTextures_{};
  // Structured buffers by handle, the buffer of each random-write unit and
  // what each storage binding point of the materials' buffers holds.
  struct GlStructuredBuffer {
    uint32_t name;
    uint32_t counter;  // 0: no hidden counter
    int64_t byteSize;
  };
  std::map<StructuredBufferHandle, GlStructuredBuffer> structuredBuffers_;
  std::array<StructuredBufferHandle, kMaxShaderWriteTargets> shaderWriteBuffers_{};
  std::map<int32_t, uint32_t> storageBindings_;
  // The context's binding limits of compute programs (0 without them).
  struct ComputeLimits {
    int32_t uniformBindings = 0;
    int32_t storageBindings = 0;
    int32_t textureUnits = 0;
    int32_t imageUnits = 0;
    int32_t counterBindings = 0;
  };
  ComputeLimits computeLimits_;
  void ReadComputeLimits();
  // Puts back the drawing program of the stages after a dispatch.
  void RestoreDrawingProgram();
};

// The device the OpenGL code runs on (set while the device lives).
OpenGLRenderDevice* GetOpenGLDevice();

}  // namespace orrery
