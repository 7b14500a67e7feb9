// The OpenGL ES 2.0 device (renderer kind 8). OpenGL ES 2 has no
// fixed-function pipeline: the device records the fixed-function state the
// render pipeline sets (lights, material, fog, alpha test, texture stages
// with their combiners, generated coordinates, vertex or constant colour)
// and, right before every draw, picks or generates the GLSL ES program for
// it (FixedFunctionKey.h) and uploads the built-in values it reads. State
// OpenGL ES 2 has is applied at once through a cache of what was last sent.
// Every call goes through the entry-point table (gles/GlesEntryPoints.h).
//
// The device runs on the thread that made its EGL context. A pass whose
// vertex stage has a GLSL ES program of a shader definition draws with that
// program instead of a generated one.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "core/memory/GrowableArray.h"
#include "gfx/gl/KeptDataBuffers.h"
#include "gfx/gl/gles/GlesStateCache.h"
#include "gfx/gl/gles2/FixedFunctionKey.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/VertexChannelLayout.h"
#include "shader/properties/PropertyValueBlock.h"

namespace orrery {

class Gles2DynamicVertexBuffer;
class Gles2GlslProgram;
class EglWindowContext;
struct VertexBatchLayout;

// Creates the device on the display manager's window: EGL context (client
// version 2), capability record, device. Null, with one report naming what
// failed, when any of it fails.
RenderDevice* CreateGles2RenderDevice();
// The device's own EGL record (distinct from the fixed-function device's).
EglWindowContext& GetGles2WindowContext();
// The slots of the table the device calls (creation fails when one is
// empty). For tests that build a recording table.
const int32_t* GetGles2RequiredEntries(int32_t* count);
// Fills the capability record from the current context.
void QueryGles2Caps(GraphicsCapabilities& caps);

inline constexpr int32_t kGles2Units = 8;

struct Gles2BlendState {
  BlendStateDesc desc;
  int32_t factors[4];   // GL source and destination colour, then alpha
  int32_t equations[2];  // GL colour and alpha equations
};

struct Gles2TextureUnit {
  int32_t textureId;
  int32_t dimension;
  int32_t colourCombiner;
  int32_t alphaCombiner;
  float constantColour[4];
  int32_t texGenMode;
  float textureMatrix[16];
  float bias;
  uint8_t identity;
  uint8_t usesPosition;
  uint8_t usesNormal;
};

// A render-target surface: colour (kind 1) or depth (kind 0).
struct Gles2Surface {
  int32_t texture;
  int32_t width;
  int32_t height;
  uint8_t kind;
  uint8_t discard;
  uint32_t renderbuffer;
  int32_t format;  // render-texture format (colour) or depth format (depth)
  int32_t dimension;
  int32_t flags;   // bit 1: mip-mapped
};

// A generated program: GL objects and where its uniforms are.
struct FixedFunctionProgram {
  uint32_t program = 0;
  uint32_t vertexShader = 0;
  uint32_t fragmentShader = 0;
  int32_t slotLocations[16];
  int32_t slotComponents = 0;  // slot 15
  struct VectorParam {
    int32_t location;
    int32_t dimension;
    int32_t builtinIndex;
  };
  VectorParam vectors[64];
  int32_t vectorCount = 0;
};

// One recorded vertex (124 bytes).
#pragma pack(push, 1)
struct Gles2RecordedVertex {
  float position[3];
  float normal[3];
  uint8_t color[4];
  float texCoords[kGles2Units][3];
};
#pragma pack(pop)
static_assert(sizeof(Gles2RecordedVertex) == 124, "recorded vertices are 124 bytes apart");

class Gles2RenderDevice final : public RenderDevice {
 public:
  Gles2RenderDevice();
  ~Gles2RenderDevice() override;

  // --- Render state ---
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
  void SetFramebufferSrgbConversion(bool) override {}
  bool GetFramebufferSrgbConversion() override { return false; }
  void SetReverseWinding(bool reverse) override;
  void SetLineFillMode(bool) override {}
  bool GetLineFillMode() override { return false; }
  void SetNormalizationMode(int32_t mode, bool mirrored) override;
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void GetViewport(int32_t out[4]) override;
  void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void DisableScissor() override;
  bool IsScissorEnabled() override { return glState_.IsScissorEnabled(); }
  void GetScissorRect(int32_t out[4]) override;

  // --- Transforms, lighting, fog (recorded; read by the generated programs) ---
  void SetWorldMatrix(const float world[16]) override;
  void SetViewMatrix(const float view[16]) override;
  void SetProjectionMatrix(const float projection[16]) override;
  void GetWorldViewMatrix(float out[16]) override;
  const float* GetWorldMatrix() override { return world_; }
  const float* GetViewMatrix() override { return StoredViewMatrix(); }
  const float* GetProjectionMatrix() override { return projection_; }
  const float* GetViewProjectionMatrix() override { return projection_; }
  void SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode) override;
  void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                   float shininess) override;
  void SetColor(const float color[4]) override;
  void TurnOffLightsFrom(int32_t firstLight) override;
  void SetLight(int32_t index, const FixedLightDesc* light) override;
  void SetAmbientLight(const float color[4]) override;
  void ConfigureFog(const FogDesc* fog) override;
  void TurnOffFog() override;

  // --- Texture stages ---
  TextureCombinerHandle CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t stageCount,
                                               const TextureCombinerStage* stages, const MaterialPropertySheet* sheet,
                                               bool litOrColored, bool separateSpecular) override;
  void DestroyTextureCombiners(TextureCombinerHandle* combiners) override;
  void ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet* sheet) override;
  bool IsCombinerStageSupported(int32_t) override { return true; }
  void ApplyResolvedTextureCombiners(TextureCombinerHandle combiners, const DeviceTextureRecord* textures,
                                     const CombinerExtraValue* extraValues) override;
  void SetTexture(int32_t shaderStage, int32_t unit, int32_t samplerIndex, int32_t textureId, int32_t dimension,
                  float mipBias) override;
  void ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filterMode, int32_t wrapMode,
                            int32_t anisoLevel, bool hasMipMaps, const uint8_t* textureFlag) override;
  void SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                            const float matrix[16]) override;
  void PrepareDraw(bool recordedPrimitives) override;
  bool UsesTexCoordArrays() override { return positionMask_ != 0; }
  bool UsesTexCoordArray(int32_t unit) override;
  bool UsesSecondTexCoordArrays() override { return normalMask_ != 0; }
  bool UsesSecondTexCoordArray(int32_t unit) override;
  void ResetCameraState() override {}

  // --- Programs of shader definitions (Gles2GlslProgram.h) ---
  // True exactly when a GLSL program of a shader definition is set.
  bool IsCapabilityEnabled(int32_t) override { return glslProgram_ != nullptr; }
  void ReleaseProgramConstantBlock(ProgramConstantBlockHandle) override {}
  void CreateProgramConstantBlock(int32_t, int32_t) override {}
  // The per-object values of the next draw (null: none); the draw uploads
  // those the program declares with the same shape and forgets the block.
  void SetPropertyOverrides(const PropertyValueBlock* block) override;
  // "!!GLES" texts become Gles2GlslProgram objects; the rest as the base
  // decides.
  GpuProgram* CreateGpuProgram(ProgramVariant* owner, const LabeledString& text,
                               ShaderCompileErrorList* errors) override;
  // The vertex stage's program, when it is a GLSL program, draws until the
  // next call; its values are uploaded now.
  void SetResolvedGpuPrograms(GpuProgram* const programs[kProgramStageCount],
                              void* const values[kProgramStageCount]) override;
  void PrepareGpuProgramLayout(GpuProgram* program, int32_t variant) override;
  // A program going away stops being the current one.
  void ForgetGlslProgram(const GpuProgram* program);
  // A program made current outside UseGlProgram.
  void NoteCurrentProgram(uint32_t program) { currentProgram_ = static_cast<int32_t>(program); }
  // The fog uniforms of the current fog: colour, and (density / ln 2,
  // density / sqrt(ln 2), -1 / (end - start), end / (end - start)).
  void GetFogUniformValues(float color[4], float params[4]) const;
  const Gles2GlslProgram* GetGlslProgram() const { return glslProgram_; }
  int32_t GetGlslProgramMode() const { return glslMode_; }
  uint32_t GetPendingObjectValueCount() const { return pendingValues_.GetEntryCount(); }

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

  // Points the vertex attributes at the channels (addresses or buffer
  // offsets, strides, component counts, GL types per channel); `missing`
  // holds the channels the layout reads that no stream has.
  void SetVertexAttribArrays(const VertexBatchLayout& layout, const uint8_t* const addresses[kVertexChannelCount],
                             const uint32_t strides[kVertexChannelCount], const int32_t counts[kVertexChannelCount],
                             const uint32_t types[kVertexChannelCount], uint32_t missing);
  void DisableAllVertexAttribs();
  void SetVertexColorPresent(bool present) { state_.vertexColourPresent = present; }
  void CountDraw(int32_t primitives, int32_t vertices, int64_t ticks);
  uint32_t GetEnabledAttribs() const { return enabledAttribs_; }

  // --- Textures ---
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
  void BindTargetSurfacesSimple(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                int32_t mipLevel) override;
  void BindTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth, int32_t mipLevel,
                          int32_t faceAndFlags) override;
  void DiscardTargetSurface(TargetSurfaceHandle surface) override;
  void ResolveTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle) override {}
  TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) override;
  TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) override;
  void SetTargetSurfaceFlags(TargetSurfaceHandle, int32_t, int32_t) override {}
  bool CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height, ImageReference* image) override;
  bool CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height, void* destination,
                                int32_t destinationX, int32_t destinationY) override;
  void CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth, int32_t x, int32_t y,
                                      int32_t width, int32_t height) override;
  bool IsColorWriteAllowed() const;
  bool BindSurfaces(Gles2Surface* color, Gles2Surface* depth, int32_t face);

  // --- Frame and presentation ---
  PresentPoint GetPresentPoint() override { return 1; }
  void BeginFrame() override { SetInsideFrame(true); }
  void EndFrame() override { SetInsideFrame(false); }
  void PresentFrame() override;
  bool IsDeviceValid() override { return true; }
  bool HandleDeviceLoss() override;
  void FinishRendering() override;
  void Reserved98() override {}
  void FlushAndWait() override;
  int32_t InsertFence() override { return 0; }
  void WaitForFence(int32_t) override {}
  void ClaimDeviceForThread() override {}
  void ReturnDeviceFromThread() override {}
  bool BeginStateCapture(int32_t) override { return false; }
  bool EndStateCapture(StateCaptureRecord*) override { return false; }
  void Reserved118() override {}
  void NotifyContextChanged(void*) override {}
  void Reserved129() override {}
  int32_t GetTargetWidth() override { return targetWidth_; }
  int32_t GetTargetHeight() override { return targetHeight_; }
  void SetTargetSize(int32_t width, int32_t height) override {
    targetWidth_ = width;
    targetHeight_ = height;
  }
  void SetScreenSize(int32_t width, int32_t height) override { SetTargetSize(width, height); }
  int32_t GetDefaultTargetFormat() override;
  int32_t GetDefaultHighRangeTargetFormat() override { return GetDefaultTargetFormat(); }
  void* GetApiDeviceHandle() override { return nullptr; }
  void SetRenderThreadMode(bool) override {}

  // --- Compute: not offered ---
  // Data buffers are the script's own data even with no compute: they are
  // kept in system memory, so that what is set reads back.
  void SetComputeOption(int32_t) override {}
  void SetStructuredBufferData(StructuredBufferHandle buffer, const void* data, int32_t size) override {
    dataBuffers_.Set(buffer, data, size);
  }
  void GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) override {
    dataBuffers_.Get(buffer, out, size);
  }
  void CopyStructuredBufferCounter(StructuredBufferHandle source, StructuredBufferHandle destination,
                                   int32_t byteOffset) override {
    dataBuffers_.CopyCounter(source, destination, byteOffset);
  }
  void BindShaderWriteTexture(int32_t, int32_t) override {}
  void BindShaderWriteBuffer(int32_t, StructuredBufferHandle) override {}
  void ClearShaderWriteBindings() override {}
  void DestroyComputeProgram(ComputeProgramHandle* program) override {
    if (program != nullptr) *program = nullptr;
  }
  void CreateComputeConstantBuffers(int32_t count, const int32_t[], ComputeConstantBufferHandle out[]) override {
    for (int32_t i = 0; i < count && out != nullptr; ++i) out[i] = nullptr;
  }
  void DestroyComputeConstantBuffers(int32_t, ComputeConstantBufferHandle[]) override {}
  void CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride, int32_t flags) override {
    dataBuffers_.Create(buffer, count, stride, flags);
  }
  void ReleaseStructuredBuffer(StructuredBufferHandle buffer) override { dataBuffers_.Release(buffer); }
  void SetComputeResources(int32_t, const int32_t[16], const int32_t[16], int32_t, const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], const int32_t[16]) override {}
  void DispatchComputeProgram(ComputeProgramHandle, int32_t, int32_t, int32_t) override {}
  void DrawWithoutVertexData(int32_t, int32_t, int32_t) override {}
  void DrawWithoutVertexDataIndirect(int32_t, StructuredBufferHandle, int32_t) override {}

  // --- What tests read ---
  const Gles2TextureUnit& GetTextureUnit(int32_t unit) const { return units_[unit & 7]; }
  const FixedFunctionStateBlock& GetFixedFunctionState() const { return state_; }
  // The key the next draw would use (fixed-function state and fog mode).
  FixedFunctionKey BuildCurrentKey();
  FixedFunctionProgram* GetFixedFunctionProgram(const FixedFunctionKey& key);
  uint32_t GetCurrentProgram() const { return currentProgram_ < 0 ? 0u : static_cast<uint32_t>(currentProgram_); }
  int32_t GetRecordedVertexCount() const { return static_cast<int32_t>(recorded_.Size()); }
  uint32_t GetFramebufferObject() const { return framebuffer_; }
  int32_t GetDefaultFramebuffer();
  int32_t GetColorMaskCache() const { return glState_.ColorMask(); }
  int32_t GetUnitsInUse() const { return unitsInUse_; }

  // glUseProgram unless the program is current.
  void UseGlProgram(uint32_t program);
  // Makes the program current and sets its uniforms that are not matrix
  // slots.
  void SetFixedFunctionUniforms(const FixedFunctionProgram& program, const MaterialPropertySheet* sheet);

 private:
  KeptDataBuffers dataBuffers_;
  void ResetGlState();
  void ResetUnit(int32_t unit);
  void UpdateTexGenMasks(int32_t unit);
  void SelectUnit(int32_t unit);
  void ApplyFrontFace();
  void UpdateWorldView();
  void TextureMatrixForUnit(int32_t unit, float out[16]);
  void UploadBuiltinSlots(const FixedFunctionProgram& program);
  void EnsureFramebufferObject();
  void ReleaseSurface(Gles2Surface* surface);
  void DiscardOrClearAfterBind(Gles2Surface* depth, bool framebufferObject, bool colour, bool depthDiscard);
  // The built-in matrices and the per-object values of a draw with a GLSL
  // program.
  void PrepareGlslDraw();

  template <typename Desc>
  using StateKey = std::array<uint8_t, sizeof(Desc)>;
  std::map<StateKey<BlendStateDesc>, Gles2BlendState> blendStates_;
  std::map<StateKey<DepthStateDesc>, GlesDepthState> depthStates_;
  std::map<StateKey<StencilStateDesc>, GlesStencilState> stencilStates_;
  std::map<StateKey<RasterStateDesc>, GlesRasterState> rasterStates_;

  // Caches (-1 / unset sentinels: unknown).
  GlesStateCache glState_;
  uint32_t framebuffer_ = 0;
  int32_t blendOn_ = -1;
  int32_t blendFactors_[4] = {-1, -1, -1, -1};
  int32_t blendEquations_[2] = {-1, -1};
  float alphaReference_ = 0.0f;
  uint8_t windingFlipped_ = 0;
  uint8_t windingReversed_ = 0;
  int32_t normalizationMode_ = -1;
  float materialShininess_ = 0.0f;
  float constantColor_[4];
  const Gles2BlendState* currentBlend_ = nullptr;
  const GlesDepthState* currentDepth_ = nullptr;
  const GlesStencilState* currentStencil_ = nullptr;
  const GlesRasterState* currentRaster_ = nullptr;
  int32_t stencilReference_ = -1;
  FogDesc fog_ = {};

  // Fixed-function state.
  FixedFunctionStateBlock state_;
  Gles2TextureUnit units_[kGles2Units];
  int32_t unitsInUse_ = 0;
  int32_t activeUnit_ = -1;
  uint32_t positionMask_ = 0;
  uint32_t normalMask_ = 0;
  float material_[4][4];  // emission, ambient, diffuse, specular

  // Matrices.
  float world_[16];
  float worldView_[16];
  float projection_[16];
  int32_t matrixDirty_ = 7;

  int32_t currentProgram_ = -1;
  // The GLSL program of the pass being drawn (null: fixed-function state),
  // the fog mode whose program it draws with, and the per-object values.
  Gles2GlslProgram* glslProgram_ = nullptr;
  int32_t glslMode_ = 0;
  PropertyValueBlock pendingValues_;
  uint32_t enabledAttribs_ = 0;
  bool flipProjectionY_ = false;
  bool presentedOnce_ = false;

  // Recorded primitives.
  Gles2RecordedVertex currentVertex_ = {};
  GrowableArray<Gles2RecordedVertex> recorded_{44};
  int32_t recordedMode_ = 0;
  uint16_t recordedQuadIndices_[2048 * 6];
  uint32_t recordedQuadBuffer_ = 0;
  Gles2DynamicVertexBuffer* dynamicBuffer_ = nullptr;

  // Render targets.
  Gles2Surface* boundColor_ = nullptr;
  Gles2Surface* boundDepth_ = nullptr;
  int32_t boundFace_ = 0;
  int32_t defaultFramebuffer_ = -1;
  int32_t targetWidth_ = 0;
  int32_t targetHeight_ = 0;
  void* discardEntry_ = nullptr;
  bool discardLookedUp_ = false;

  friend class Gles2DynamicVertexBuffer;
};

// The process-wide program cache: sizes of its three maps, and emptying it
// (deleting the GL objects) as context loss does.
struct FixedFunctionCacheSizes {
  size_t programs;
  size_t vertexShaders;
  size_t fragmentShaders;
};
FixedFunctionCacheSizes GetFixedFunctionCacheSizes();
void ClearFixedFunctionCache();

}  // namespace orrery
