// The fixed-function OpenGL ES device (renderer kind 7): OpenGL ES 1.1's
// matrices, lights, material, fog, texture-environment combiners (with
// texture-coordinate generation emulated through the texture matrix),
// client arrays, recorded primitives drawn from the device's own vertex
// list, 2D textures, framebuffer-object render targets and read-back. Every
// call goes through the entry-point table (GlesEntryPoints.h) and a cache of
// what was last sent, so that an unchanged value sends nothing.
//
// The device runs on the thread that made its EGL context and never moves
// it; it runs no programs (a pass with programs is drawn with its
// fixed-function state).
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "core/memory/GrowableArray.h"
#include "gfx/gl/KeptDataBuffers.h"
#include "gfx/gl/gles/GlesStateCache.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {

class GlesFixedDynamicVertexBuffer;
struct TextureCombinerStage;

// Creates the device: EGL context on the display manager's window, the
// entry points it calls, the capability record. Null, with one report
// naming what failed, when any of it fails.
RenderDevice* CreateGlesFixedRenderDevice();

// The slots of the table the device calls; creation fails when one of them
// is empty. For tests that build a recording table.
const int32_t* GetGlesFixedRequiredEntries(int32_t* count);

// Fills the capability record from the current context.
void QueryGlesFixedCaps(GraphicsCapabilities& caps);
// The first step of the query: the three strings, their log lines and the
// video-memory figure.
void ReadGlStrings(GraphicsCapabilities& caps);
// The render-target format of the window's colour buffer (by its bit
// counts): 4, 5, 6, or 0 for anything else.
int32_t GetWindowColorFormat();

// Sizes the unit cache and the coordinate pairs of a recorded vertex. Raising it breaks the
// 92-byte assertion below, and GetTextureUnit masks with 7, so that mask and the 8 spelled out in
// kGlesTexCoordUnitFormat have to change with it.
inline constexpr int32_t kGlesTextureUnitCount = 8;
inline constexpr int32_t kGlesLightCount = 8;

// The alpha test is fixed-function state in OpenGL ES 1.1, so its comparison travels with the
// blend description. The reference value is not stored here: it comes with each SetBlendState
// call, so one record serves draws with different references.
struct GlesBlendState {
  BlendStateDesc desc;
  int32_t alphaFunction;
};

// What one texture unit was last given. GL keeps a separate binding, environment and texture
// matrix per unit, so these values say nothing about the neighbouring units.
struct GlesTextureUnitState {
  // GL unbinds a deleted texture and may hand its name out again. A name left here after the
  // deletion would make a later bind of a new texture with the same name look unchanged.
  int32_t texture;
  int32_t colorCombiner;
  int32_t alphaCombiner;
  int32_t texGenMode;
  float matrix[16];
  // The bias belongs to the unit's texture environment in GL, not to the texture object, so it is
  // remembered per unit and not per texture.
  float lodBias;
  uint8_t matrixIsIdentity;
  uint8_t identityLoaded;
  uint8_t enabled;
  uint8_t texGenFromPosition;
  uint8_t texGenFromNormal;
};

// A render-target surface: colour (kind 1) or depth (kind 0).
struct GlesTargetSurface {
  int32_t texture;  // GL name; 0 = none
  int32_t width;
  int32_t height;
  uint8_t kind;
  uint32_t renderbuffer;  // 0 = none
  int32_t format;         // render-texture format (colour) or depth format (depth)
  int32_t dimension;
  int32_t flags;  // bit 2: the texture's mip maps are made again when it is left
};

// One recorded vertex as the recorded arrays hold it (92 bytes).
#pragma pack(push, 1)
struct GlesFixedRecordedVertex {
  // Offset 0. The normal follows at 12, the colour at 24 and the texture coordinates at 28; array
  // pointers into the recorded list depend on these offsets and on the 92-byte stride.
  float position[3];
  float normal[3];
  // One byte per channel, while SetRecordedColor takes floats, so a recorded colour has 256 steps
  // per channel and cannot hold values outside 0 to 1.
  uint8_t color[4];
  // Two floats per unit: unit 3 starts at 28 + 3 * 8 = 52. The recording calls also take a third
  // coordinate r, for which a recorded vertex has no room.
  float texCoords[kGlesTextureUnitCount][2];
};
#pragma pack(pop)
// 12 bytes of position, 12 of normal, 4 of colour and 8 * 8 of texture coordinates make 92. A new
// field or another unit count stops the build here instead of shifting the arrays at run time.
static_assert(sizeof(GlesFixedRecordedVertex) == 92, "recorded vertices are 92 bytes apart");

// State objects are kept once per distinct descriptor in the maps below, and the members after
// them mirror what GL was last sent. Calls for features this device does not offer are answered
// inline with an empty body, false, zero or null, so a shared caller needs no special case for
// this renderer.
class GlesFixedRenderDevice final : public RenderDevice {
 public:
  GlesFixedRenderDevice();
  ~GlesFixedRenderDevice() override;

  // --- Render state ---
  void ForgetCachedState() override;
  // glClear obeys the scissor rectangle and the colour, depth and stencil write masks. State left
  // by the previous draw therefore decides what a clear reaches, and a depth clear does nothing
  // while depth writes are off.
  void Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) override;
  // Stores the flag and sends nothing; the projection matrix already set is not touched by this
  // call.
  void SetFlipProjectionY(bool flip) override { flipProjectionY_ = flip; }
  bool GetFlipProjectionY() override { return flipProjectionY_; }
  BlendStateHandle CreateBlendState(const BlendStateDesc* desc) override;
  DepthStateHandle CreateDepthState(const DepthStateDesc* desc) override;
  StencilStateHandle CreateStencilState(const StencilStateDesc* desc) override;
  RasterStateHandle CreateRasterState(const RasterStateDesc* desc) override;
  // glAlphaFunc takes the comparison and the reference together, so a new reference with the same
  // blend state still needs a GL call.
  void SetBlendState(BlendStateHandle blend, float alphaTestReference) override;
  void SetRasterState(RasterStateHandle raster) override;
  void SetDepthState(DepthStateHandle depth) override;
  void SetStencilState(StencilStateHandle stencil, int32_t reference) override;
  // The request is dropped and the getter answers false even after a call with true, so code that
  // saves and restores the setting gets false back.
  void SetFramebufferSrgbConversion(bool) override {}
  bool GetFramebufferSrgbConversion() override { return false; }
  void SetReverseWinding(bool reverse) override;
  // OpenGL ES has no polygon mode, so triangles cannot be switched to outlines; the getter keeps
  // answering false whatever was asked.
  void SetLineFillMode(bool) override {}
  bool GetLineFillMode() override { return false; }
  void SetNormalizationMode(int32_t mode, bool mirrored) override;
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void GetViewport(int32_t out[4]) override;
  void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void DisableScissor() override;
  // Answered from the state cache without asking GL. A scissor test switched on or off by a direct
  // GL call would not show here.
  bool IsScissorEnabled() override { return glState_.IsScissorEnabled(); }
  void GetScissorRect(int32_t out[4]) override;

  // --- Transforms, lighting, fog ---
  void SetWorldMatrix(const float world[16]) override;
  void SetViewMatrix(const float view[16]) override;
  void SetProjectionMatrix(const float projection[16]) override;
  void GetWorldViewMatrix(float out[16]) override;
  const float* GetWorldMatrix() override { return StoredWorldMatrix(); }
  const float* GetViewMatrix() override { return StoredViewMatrix(); }
  const float* GetProjectionMatrix() override { return StoredProjectionMatrix(); }
  const float* GetViewProjectionMatrix() override { return StoredViewProjectionMatrix(); }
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
  bool IsCombinerStageSupported(int32_t colorCombiner) override;
  void ApplyResolvedTextureCombiners(TextureCombinerHandle combiners, const DeviceTextureRecord* textures,
                                     const CombinerExtraValue* extraValues) override;
  void SetTexture(int32_t shaderStage, int32_t unit, int32_t samplerIndex, int32_t textureId, int32_t dimension,
                  float mipBias) override;
  // In OpenGL ES 1.1 filtering and wrapping are parameters of the texture object. They are set
  // through the bound texture, and a change made for one unit shows on every unit that samples the
  // same texture.
  void ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filterMode, int32_t wrapMode,
                            int32_t anisoLevel, bool hasMipMaps, const uint8_t* textureFlag) override;
  void SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                            const float matrix[16]) override;
  void PrepareDraw(bool recordedPrimitives) override;
  // True when at least one bit of the position mask is set, that is, when generated coordinates
  // need the positions as input. It does not report on ordinary texture-coordinate arrays,
  // whatever the name suggests.
  bool UsesTexCoordArrays() override { return positionTexGenMask_ != 0; }
  bool UsesTexCoordArray(int32_t unit) override;
  // The same test on the normal mask: the answer concerns coordinates generated from normals, not
  // a second set of coordinates in the mesh.
  bool UsesSecondTexCoordArrays() override { return normalTexGenMask_ != 0; }
  bool UsesSecondTexCoordArray(int32_t unit) override;
  void ResetCameraState() override;

  // --- Programs: none on this device ---
  bool IsCapabilityEnabled(int32_t) override { return false; }
  void ReleaseProgramConstantBlock(ProgramConstantBlockHandle) override {}
  void CreateProgramConstantBlock(int32_t, int32_t) override {}
  void SetPropertyOverrides(const PropertyValueBlock*) override {}
  // Null is the regular answer here and not a compile failure: the error list is left as the
  // caller passed it, so it gives no reason.
  GpuProgram* CreateGpuProgram(ProgramVariant*, const LabeledString&, ShaderCompileErrorList*) override {
    return nullptr;
  }
  void SetGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                      const MaterialPropertySheet* sheet) override;
  void SetResolvedGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                              void* const valueBlocks[kProgramStageCount]) override;
  void PrepareGpuProgramLayout(GpuProgram*, int32_t) override {}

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

  // Client arrays of a draw: the batch layout's targets fed from the
  // channels (addresses, strides, component counts and GL types per
  // channel); `missing` holds the source channels no stream has.
  void SetClientArrays(const VertexBatchLayout& layout, const int32_t counts[kVertexChannelCount],
                       const uint8_t* const addresses[kVertexChannelCount],
                       const uint32_t strides[kVertexChannelCount], const uint32_t types[kVertexChannelCount],
                       uint32_t missing);
  void DisableClientArrays();
  // Draw statistics of one draw.
  void CountDraw(int32_t primitives, int32_t vertices, int64_t ticks);
  // Reads the device's own record of the client arrays, not GL, so it costs no query.
  uint32_t GetEnabledArrays() const { return enabledArrays_; }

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
  // The handle is the texture id itself widened to pointer size, not an address: id 7 becomes the
  // pointer value 7 and id 0 becomes null. It can be cast back to an integer but must not be
  // dereferenced.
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
  // Discarding is a hint about contents no longer needed, so ignoring it leaves the pixels as they
  // were.
  void DiscardTargetSurface(TargetSurfaceHandle) override {}
  void ResolveTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle) override {}
  TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) override;
  TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) override;
  // The new flags are ignored, so this call cannot change whether a surface's mip maps are made
  // again.
  void SetTargetSurfaceFlags(TargetSurfaceHandle, int32_t, int32_t) override {}
  bool CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height, ImageReference* image) override;
  bool CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height, void* destination,
                                int32_t destinationX, int32_t destinationY) override;
  void CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle depth, int32_t x, int32_t y,
                                      int32_t width, int32_t height) override;
  // False while the bound colour surface has a depth format.
  bool IsColorWriteAllowed() const;
  // Binds and answers whether anything changed.
  bool BindSurfaces(GlesTargetSurface* color, GlesTargetSurface* depth, int32_t face);
  // Reads an image of format 1, 3, 4, 5 or 7 at a destination position;
  // false for other formats or a rectangle outside the image.
  bool ReadFramebufferToImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height,
                              int32_t destinationX, int32_t destinationY);

  // --- Frame and presentation ---
  PresentPoint GetPresentPoint() override { return 1; }
  // Marks the frame as open and makes no GL call; EndFrame clears the same mark. Showing the
  // picture is a separate step, PresentFrame.
  void BeginFrame() override { SetInsideFrame(true); }
  void EndFrame() override { SetInsideFrame(false); }
  void PresentFrame() override;
  bool IsDeviceValid() override { return true; }
  bool HandleDeviceLoss() override;
  void FinishRendering() override;
  void Reserved98() override {}
  void FlushAndWait() override;
  // Each fence is the number 0 and WaitForFence returns at once, so the pair gives no guarantee
  // that earlier drawing has finished.
  int32_t InsertFence() override { return 0; }
  void WaitForFence(int32_t) override {}
  // The context stays current on the thread that opened it.
  void ClaimDeviceForThread() override {}
  void ReturnDeviceFromThread() override {}
  // False tells the caller that no capture began. EndStateCapture also answers false and leaves
  // the record unwritten, so its contents must not be used.
  bool BeginStateCapture(int32_t) override { return false; }
  bool EndStateCapture(StateCaptureRecord*) override { return false; }
  void Reserved118() override {}
  void NotifyContextChanged(void*) override {}
  void Reserved129() override {}
  int32_t GetTargetWidth() override { return targetWidth_; }
  int32_t GetTargetHeight() override { return targetHeight_; }
  // Records the size that GetTargetWidth and GetTargetHeight report; no surface is resized and no
  // viewport is set here.
  void SetTargetSize(int32_t width, int32_t height) override {
    targetWidth_ = width;
    targetHeight_ = height;
  }
  // Writes the same pair as SetTargetSize, so the later of the two calls wins: SetScreenSize(800,
  // 600) after SetTargetSize(256, 256) leaves 800 by 600.
  void SetScreenSize(int32_t width, int32_t height) override { SetTargetSize(width, height); }
  int32_t GetDefaultTargetFormat() override;
  // There is no separate high-range format: a caller asking for one gets the ordinary default and
  // has to accept its range.
  int32_t GetDefaultHighRangeTargetFormat() override { return GetDefaultTargetFormat(); }
  void* GetApiDeviceHandle() override { return nullptr; }
  void SetRenderThreadMode(bool) override {}

  // --- Compute: not offered ---
  // Data buffers are the script's own data even with no compute: they are
  // kept in system memory, so that what is set reads back.
  void SetComputeOption(int32_t) override {}
  // Goes to the system-memory store, so no GL context is involved in setting, reading or copying
  // these buffers.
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
  // There is no program object to free; clearing the caller's handle keeps it from being used
  // again. A null argument is accepted.
  void DestroyComputeProgram(ComputeProgramHandle* program) override {
    if (program != nullptr) *program = nullptr;
  }
  // Gives the caller defined handles instead of uninitialised ones: a count of 3 writes three
  // nulls. A count of zero or less, or a null array, writes nothing, and the sizes are ignored.
  void CreateComputeConstantBuffers(int32_t count, const int32_t[], ComputeConstantBufferHandle out[]) override {
    for (int32_t i = 0; i < count && out != nullptr; ++i) out[i] = nullptr;
  }
  // Nothing to free, since the handles this device gives out for constant buffers are null.
  void DestroyComputeConstantBuffers(int32_t, ComputeConstantBufferHandle[]) override {}
  void CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride, int32_t flags) override {
    dataBuffers_.Create(buffer, count, stride, flags);
  }
  void ReleaseStructuredBuffer(StructuredBufferHandle buffer) override { dataBuffers_.Release(buffer); }
  void SetComputeResources(int32_t, const int32_t[16], const int32_t[16], int32_t, const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], const int32_t[16]) override {}
  // Runs nothing and writes nothing, so a data buffer read after a dispatch still holds what it
  // held before.
  void DispatchComputeProgram(ComputeProgramHandle, int32_t, int32_t, int32_t) override {}
  void DrawWithoutVertexData(int32_t, int32_t, int32_t) override {}
  void DrawWithoutVertexDataIndirect(int32_t, StructuredBufferHandle, int32_t) override {}

  // --- What tests read ---
  const GlesTextureUnitState& GetTextureUnit(int32_t unit) const { return units_[unit & 7]; }
  int32_t GetCullModeCache() const { return glState_.CullMode(); }
  int32_t GetRecordedVertexCount() const { return static_cast<int32_t>(recorded_.Size()); }
  GlesTargetSurface* GetBoundColorSurface() const { return boundColor_; }
  uint32_t GetFramebufferObject() const { return framebuffer_; }
  // Not const, unlike the other accessors of this group, so it may fill in defaultFramebuffer_,
  // which starts as unknown.
  int32_t GetDefaultFramebuffer();

 private:
  KeptDataBuffers dataBuffers_;
  void ResetStateCache();
  void ApplyFrontFace();
  // Binding a texture, setting its environment and loading a texture matrix all act on GL's active
  // unit, so the unit has to be selected before them. Texture-coordinate arrays follow a separate
  // client-side selector.
  void SelectUnit(int32_t unit);
  void ResetUnit(int32_t unit);
  void UpdateTexGenMasks(int32_t unit);
  void ApplyCombiners(int32_t unit, uint32_t colorWord, uint32_t alphaWord);
  void EnsureFramebufferObject();
  void ReleaseSurface(GlesTargetSurface* surface);
  void UploadTexture2D(int32_t texture, int32_t dimension, const uint8_t* data, int32_t dataSize, int32_t width,
                       int32_t height, int32_t format, int32_t mipCount, int32_t skipMips);

  // The descriptor's raw bytes are the key, padding included. Two descriptors with equal fields
  // but different padding, or 0.0 against -0.0, count as different and get two records, so
  // descriptors are best zeroed before they are filled.
  template <typename Desc>
  using StateKey = std::array<uint8_t, sizeof(Desc)>;
  // A map does not move its entries when others are added, so a pointer to a record stays good as
  // the map grows. Erasing an entry would break a pointer still held, such as currentBlend_.
  std::map<StateKey<BlendStateDesc>, GlesBlendState> blendStates_;
  std::map<StateKey<DepthStateDesc>, GlesDepthState> depthStates_;
  std::map<StateKey<StencilStateDesc>, GlesStencilState> stencilStates_;
  std::map<StateKey<RasterStateDesc>, GlesRasterState> rasterStates_;

  // The state cache (GL values last sent; -1 / kUnsetFloat unset).
  GlesStateCache glState_;
  // GL does not generate the name 0, so 0 can stand for an object not made yet.
  uint32_t framebuffer_ = 0;
  // Three states: -1 equals neither off nor on, so the first request differs from the cache and is
  // sent.
  int32_t blendOn_ = -1;
  // Zero cannot mean unset here because GL_ZERO is itself a blend factor with the value 0.
  int32_t blendFactors_[4] = {-1, -1, -1, -1};
  int32_t alphaFunction_ = -1;
  // Zero is a valid reference, so this field alone cannot show that nothing was sent; the -1 in
  // alphaFunction_ does that.
  float alphaReference_ = 0.0f;
  // Two separate reasons to turn the winding round. GL holds a single front-face direction, so
  // both are remembered and a change to one does not lose the other.
  uint8_t windingFlipped_ = 0;
  uint8_t windingReversed_ = 0;
  int32_t normalMode_ = -1;
  int32_t lighting_ = -1;
  // The colour arrays have no initialiser here, unlike the scalars around them. They must be
  // written before the first comparison, which would otherwise read indeterminate floats.
  float materialDiffuse_[4];
  float materialAmbient_[4];
  float materialSpecular_[4];
  float materialEmission_[4];
  float ambientLight_[4];
  float shininess_ = 0.0f;
  // While colour material is on, GL overwrites the ambient and diffuse material with the current
  // colour, so the cached material values match GL only while it is off.
  int32_t colorMaterial_ = -1;
  float constantColor_[4];
  GlesTextureUnitState units_[kGlesTextureUnitCount];
  int32_t activeUnit_ = -1;
  // The two masks sum up the units' texGenFromPosition and texGenFromNormal flags, so that the
  // question asked for a draw is one comparison with zero instead of a walk over eight units. A
  // change to a unit's flags must be followed by UpdateTexGenMasks.
  uint32_t positionTexGenMask_ = 0;
  uint32_t normalTexGenMask_ = 0;
  // Only these three values are remembered per light. GL transforms a light's position by the
  // model-view matrix in force when it is set, so equal coordinates under another view are a
  // different light and could not be skipped by comparing them.
  struct LightRecord {
    int32_t enabled;
    float attenuation;
    float spotAngle;
  };
  LightRecord lights_[kGlesLightCount];
  // The type is only declared in this header, so code that deletes the buffer has to sit where its
  // full definition is visible.
  GlesFixedDynamicVertexBuffer* dynamicBuffer_ = nullptr;
  // Kept by address, together with the sheet below. Equal pointers mean the same object, not
  // unchanged contents: a sheet edited in place compares equal.
  TextureCombinerHandle lastStages_ = nullptr;
  const MaterialPropertySheet* lastSheet_ = nullptr;
  const GlesBlendState* currentBlend_ = nullptr;
  const GlesDepthState* currentDepth_ = nullptr;
  const GlesStencilState* currentStencil_ = nullptr;
  // Kept apart from the stencil state because glStencilFunc takes the reference with the
  // comparison and mask: a new reference alone needs the call again. No stencil reference in use
  // is negative, so -1 forces the first one through.
  int32_t stencilReference_ = -1;
  const GlesRasterState* currentRaster_ = nullptr;
  float fogColor_[4];
  // Start and end matter to linear fog and the density to the exponential modes, so a change of
  // mode can bring a value into play that had no effect before.
  float fogStart_ = 0.0f;
  float fogEnd_ = 0.0f;
  float fogDensity_ = 0.0f;
  int32_t cachedFogMode_ = -1;

  // Recorded primitives.
  GlesFixedRecordedVertex currentVertex_ = {};
  GrowableArray<GlesFixedRecordedVertex> recorded_{44};
  int32_t recordedMode_ = 0;
  // OpenGL ES has no quads, so each is drawn as two triangles with six indices. 256 quads use 1536
  // indices and 1024 vertices; the highest index, 1023, fits easily in 16 bits. Quad 1 covers
  // vertices 4 to 7.
  uint16_t recordedQuadIndices_[256 * 6];

  // An array left enabled is read by the next draw through its old pointer, even if that draw has
  // no such data. This record shows which ones have to be turned off.
  uint32_t enabledArrays_ = 0;
  bool flipProjectionY_ = false;
  bool programReported_ = false;
  bool presentedOnce_ = false;

  // Render targets.
  GlesTargetSurface* boundColor_ = nullptr;
  GlesTargetSurface* boundDepth_ = nullptr;
  // 0 is a real framebuffer name, so -1 marks the value as not known yet.
  int32_t defaultFramebuffer_ = -1;
  // Part of what identifies a binding: the same surface bound with another face is a different
  // target, which the two pointers alone would not show.
  int32_t boundFace_ = 0;
  int32_t targetWidth_ = 0;
  int32_t targetHeight_ = 0;
};

// The device's texts.
inline constexpr const char* kGlesDeviceCreated = "OpenGL ES 1.1 fixed-function device created";
// Takes width, then height. This text and some others here end in a line break while the rest do
// not, so they are not interchangeable between print calls that add their own.
inline constexpr const char* kGlesPresentingWindowFormat =
    "OpenGL ES 1.1 frames are presented in a window surface of %d x %d\n";
inline constexpr const char* kGlesPresentingPbufferFormat =
    "OpenGL ES 1.1 frames are presented in a pbuffer of %d x %d (no window system)\n";
// The argument is the name of the entry point that was not found, as a C string.
inline constexpr const char* kGlesMissingEntryFormat =
    "The OpenGL ES 1.1 device is not available: the libraries do not provide %s";
inline constexpr const char* kGlesNoProgramsText =
    "The OpenGL ES 1.1 device runs no programs: the pass is drawn with its fixed-function state";
inline constexpr const char* kGlesSourceBlendText = "OpenGL ES 1.1 cannot use that source blend factor";
inline constexpr const char* kGlesDestinationBlendText = "OpenGL ES 1.1 cannot use that destination blend factor";
inline constexpr const char* kGlesColorMaterialText = "OpenGL ES 1.1 has no colour-material mode but ambient and diffuse";
inline constexpr const char* kGlesCubeTexGenText = "OpenGL ES 1.1 cannot generate cube-map texture coordinates";
// The 8 is part of the text and does not follow kGlesTextureUnitCount.
inline constexpr const char* kGlesTexCoordUnitFormat = "Recorded texture coordinates for unit %d: the device has 8";
inline constexpr const char* kGlesCubeUploadText = "The OpenGL ES 1.1 device has no cube-map textures";
inline constexpr const char* kGlesVolumeUploadText = "The OpenGL ES 1.1 device has no volume textures";
inline constexpr const char* kGlesDimensionFormat = "The OpenGL ES 1.1 device uploads 2D textures only (dimension %d)";
inline constexpr const char* kGlesFormatFormat = "The OpenGL ES 1.1 device cannot upload texture format %d";
// Three integers in this order: width, height and the largest size allowed.
inline constexpr const char* kGlesTextureSizeFormat =
    "Texture of %d x %d is larger than the OpenGL ES 1.1 device's largest (%d)";
inline constexpr const char* kGlesCopyFormatFormat =
    "The OpenGL ES 1.1 device copies into non-power-of-two render textures of format 0 only (format %d)";
inline constexpr const char* kGlesBoundSurfaceText = "A bound render-target surface was destroyed";
inline constexpr const char* kGlesVertexFormatFormat = "The OpenGL ES 1.1 device cannot draw vertex format %d";
inline constexpr const char* kGlesDecompressDxtFormat =
    "The OpenGL ES 1.1 context has no DXT textures: format %d is decompressed for upload\n";
inline constexpr const char* kGlesDecompressOtherFormat =
    "The OpenGL ES 1.1 context cannot take format %d: it is decompressed for upload\n";

}  // namespace orrery
