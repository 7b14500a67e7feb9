// The Direct3D 9 device (renderer kind 1): its life from the runtime's load
// through creation for the player's window, resets when the size or mode
// changes, recovery after device loss, the frame path with its cap on
// queued frames, and destruction. This header includes no Win32 header:
// Direct3D objects are handed over untyped.
//
// The operations that draw (states, transforms, buffers, programs,
// textures, render targets, combiners, recorded primitives) come with the
// device's later work; until then each group reports once that it is not
// available on this device yet and does nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "gfx/d3d/d3d9/D3D9AdapterAnswers.h"
#include "gfx/d3d/d3d9/D3D9ConstantShadow.h"
#include "gfx/d3d/d3d9/D3D9DeviceCreation.h"
#include "gfx/d3d/d3d9/D3D9FrameThrottle.h"
#include "render/device/VertexChannelLayout.h"
#include "shader/properties/PropertyValueBlock.h"
#include "render/device/RenderDevice.h"

namespace orrery {

// A colour or depth surface the device draws into: the back buffer's two,
// and one behind each target-surface handle. A render texture owns its
// Direct3D texture (2D or cube, sampled through its texture id); a depth
// texture its texture and level 0; a bare surface only the surface.
struct D3D9TargetSurface {
  void* surface = nullptr;  // IDirect3DSurface9: bare surface, depth texture's level 0, back buffer
  void* texture = nullptr;  // IDirect3DTexture9 or IDirect3DCubeTexture9; none for bare surfaces
  int32_t width = 0;
  int32_t height = 0;
  uint32_t flags = 0;       // kD3D9TargetIsBackBuffer
  int32_t textureId = 0;    // 0: a bare surface
  bool isColour = true;
  // Colour: the render-texture format; depth: 0 none, 1 16 bits, else 24
  // bits with stencil.
  int32_t format = 0;
  int32_t dimension = 2;    // colour: 2 plain, 4 cube
  int32_t creationFlags = 0;
};
inline constexpr uint32_t kD3D9TargetIsBackBuffer = 0x1;
// The most colour targets one binding takes.
inline constexpr int32_t kD3D9MaxColourTargets = 4;

// The state records behind the state-object handles: the description as
// given, then its values converted to Direct3D's once, at creation.
struct D3D9BlendRecord {
  BlendStateDesc desc;
  uint8_t writeMask;       // D3DCOLORWRITEENABLE bits (red 1 ... alpha 8)
  uint32_t alphaFunction;  // D3DCMPFUNC
};
struct D3D9DepthRecord {
  DepthStateDesc desc;
  uint32_t function;  // D3DCMPFUNC
};
struct D3D9StencilRecord {
  StencilStateDesc desc;
  // Front compare, fail, depth-fail, pass; then the same for the back.
  uint32_t converted[8];
};
struct D3D9RasterRecord {
  RasterStateDesc desc;
};

// The last values given to Direct3D by the state setters; everything starts
// unset (integers -1, the cull value the largest integer, floats the
// unset sentinel) so that the first set of each reaches Direct3D.
struct D3D9RenderStateCache {
  int32_t sourceBlend, destinationBlend, sourceBlendAlpha, destinationBlendAlpha;
  int32_t blendOperation, blendOperationAlpha;
  int32_t blendEnabled;
  int32_t alphaTestFunction;
  float alphaReference;
  int32_t colorWriteMask;
  int32_t depthCompare, depthWrite;
  int32_t cullIndex;
  uint32_t cullValue;
  float depthBias, slopeBias;
  int32_t scissorEnabled;
  int32_t wireframe;
  int32_t stencilReference;
  // The thirteen stencil states as last sent, in the order SetStencilState
  // sends them (-1: unset).
  int64_t stencilValues[13];
  const D3D9BlendRecord* blend;
  float blendReference;
  const D3D9DepthRecord* depth;
  const D3D9StencilRecord* stencil;
  const D3D9RasterRecord* raster;
  int32_t viewport[4];
  int32_t scissor[4];
};
void ResetD3D9RenderStateCache(D3D9RenderStateCache& cache);

// The fixed-function vertex state: what the transform and lighting setters
// store, realised before each draw (PrepareDraw).
struct D3D9FixedFunctionState {
  float deviceProjection[16];  // the caller's after ConvertProjectionForDevice
  float worldView[16];
  float textureMatrices[8][16];
  uint32_t projectiveUnits = 0;  // bit per unit
  uint64_t key = 0;
  // Lights in view space: position (w 1) or zero for directional lights,
  // direction (w 0), colour, quadratic attenuation, spot angle, type.
  FixedLightDesc lights[8];
  int32_t lightsInUse = 0;
  float material[4][4];  // ambient, diffuse, specular, emissive
  float specularPower = 0.0f;
  float ambient[4] = {0, 0, 0, 0};
  int32_t normalizationMode = 0;
  // Reasons for software vertex processing (bit 0 the vertex program's,
  // bit 1 a projective generated coordinate) and the current switch.
  uint32_t softwareReasons = 0;
  bool software = false;
  // The light slots 0-3 of the shader light block: colour, position or
  // negated direction, attenuation (a constant, 1, quadratic, range squared).
  float shaderLights[4][3][4];
  // What the fixed-function path gave Direct3D last (a full resend when
  // fullResend is set).
  bool fullResend = true;
  bool lastPathGenerated = false;
  uint64_t appliedKey = ~uint64_t{0};
  int32_t appliedColorMaterial = -1;
  uint32_t appliedAmbient = 0;
  bool appliedAmbientValid = false;
  bool lightEnabled[8] = {};
  // What changed since Direct3D was last given the lights, the material
  // and the world matrix (a set of the same value costs nothing).
  uint32_t lightsChanged = 0xFF;
  bool materialChanged = true;
  bool appliedWorldValid = false;
  float appliedWorld[16];
  int32_t appliedUnits = 0;
  // The fog states last sent (mode -1: none yet).
  int32_t fogMode = -1;
  int32_t fogEnabled = -1;  // D3DRS_FOGENABLE as sent (-1: unknown)
  float fogStart = 0.0f, fogEnd = 0.0f, fogDensity = 0.0f;
  uint32_t fogColor = 0;
  bool fogValuesValid = false;
  // D3DRS_FOGTABLEMODE as sent (-1: unknown): the generated vertex shaders
  // fog by their own factor (table mode none), programs and the
  // fixed-function path by Direct3D's table fog.
  int32_t fogTableSent = -1;
  // What the generated-vertex-shader path gave Direct3D last (-1: nothing
  // yet): the specular switch, the units whose stages it set, each unit's
  // transform flags, and the integer loop registers of the light groups.
  int32_t generatedSpecular = -1;
  int32_t generatedUnits = -1;
  uint32_t generatedStageFlags[8] = {};
  int32_t generatedLoops[12] = {};
  bool generatedLoopsValid = false;
};

// A recorded vertex (124 bytes): position, normal, colour (D3DCOLOR),
// three coordinates for each of eight units.
struct D3D9RecordedVertex {
  float position[3];
  float normal[3];
  uint32_t colour;
  float texCoords[8][3];
};
static_assert(sizeof(D3D9RecordedVertex) == 124, "the recorded vertex layout");
inline constexpr int32_t kD3D9QuadTableQuads = 8192;

// The most indices one draw takes through the shared dynamic index buffer,
// and the smallest size the buffer is made with.
inline constexpr int32_t kD3D9SharedIndexLimit = 64000;
inline constexpr uint32_t kD3D9SharedIndexMinimumBytes = 32768;
// Quads in the quad index buffer, and vertices the white colour stream
// covers at first.
inline constexpr int32_t kD3D9QuadIndexBufferQuads = 16380;
inline constexpr uint32_t kD3D9WhiteStreamVertices = 65536;

class D3D9RenderDevice final : public RenderDevice {
 public:
  D3D9RenderDevice();
  // Destruction order: plug-in notification (shutting down), frame queries,
  // the back buffer's surfaces, the device, the runtime.
  ~D3D9RenderDevice() override;

  // --- The lifecycle's own operations ---
  void ForgetCachedState() override;
  void Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) override;
  PresentPoint GetPresentPoint() override { return 0; }
  void BeginFrame() override;
  void EndFrame() override;
  void PresentFrame() override;
  bool IsDeviceValid() override { return !lost_; }
  bool HandleDeviceLoss() override;
  void FinishRendering() override;
  int32_t GetTargetWidth() override { return targetWidth_; }
  int32_t GetTargetHeight() override { return targetHeight_; }
  void SetTargetSize(int32_t width, int32_t height) override {
    targetWidth_ = width;
    targetHeight_ = height;
  }
  void SetScreenSize(int32_t width, int32_t height) override {
    screenWidth_ = width;
    screenHeight_ = height;
  }
  void* GetApiDeviceHandle() override;

  // --- Operations the interface's base gives every device; nothing more here ---
  void Reserved98() override {}
  void FlushAndWait() override {}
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
  // Whether the stage (1 vertex, 2 pixel) has a program bound.
  bool IsCapabilityEnabled(int32_t stage) override;
  void ResetCameraState() override {}
  void SetRenderThreadMode(bool) override {}
  // No compute programs, structured buffers, random-write bindings or draws
  // without vertex data on Direct3D 9 (the capability record says so).
  void SetComputeOption(int32_t) override {}
  void SetStructuredBufferData(StructuredBufferHandle, const void*, int32_t) override {}
  void GetStructuredBufferData(StructuredBufferHandle, void*, int32_t) override {}
  void CopyStructuredBufferCounter(StructuredBufferHandle, StructuredBufferHandle, int32_t) override {}
  void BindShaderWriteTexture(int32_t, int32_t) override {}
  void BindShaderWriteBuffer(int32_t, StructuredBufferHandle) override {}
  void ClearShaderWriteBindings() override {}
  void DestroyComputeProgram(ComputeProgramHandle* program) override;
  void CreateComputeConstantBuffers(int32_t count, const int32_t[], ComputeConstantBufferHandle out[]) override;
  void DestroyComputeConstantBuffers(int32_t, ComputeConstantBufferHandle[]) override {}
  void CreateStructuredBuffer(StructuredBufferHandle, int32_t, int32_t, int32_t) override {}
  void ReleaseStructuredBuffer(StructuredBufferHandle) override {}
  void SetComputeResources(int32_t, const int32_t[16], const int32_t[16], int32_t, const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], const int32_t[16]) override {}
  void DispatchComputeProgram(ComputeProgramHandle, int32_t, int32_t, int32_t) override {}
  void DrawWithoutVertexData(int32_t, int32_t, int32_t) override {}
  void DrawWithoutVertexDataIndirect(int32_t, StructuredBufferHandle, int32_t) override {}
  void SetTargetSurfaceFlags(TargetSurfaceHandle, int32_t, int32_t) override {}

  // --- Render states (D3D9RenderStates.cpp) ---
  void SetFlipProjectionY(bool flip) override;
  bool GetFlipProjectionY() override { return flipProjectionY_; }
  BlendStateHandle CreateBlendState(const BlendStateDesc*) override;
  DepthStateHandle CreateDepthState(const DepthStateDesc*) override;
  StencilStateHandle CreateStencilState(const StencilStateDesc*) override;
  RasterStateHandle CreateRasterState(const RasterStateDesc*) override;
  void SetBlendState(BlendStateHandle, float) override;
  void SetRasterState(RasterStateHandle) override;
  void SetDepthState(DepthStateHandle) override;
  void SetStencilState(StencilStateHandle, int32_t) override;
  void SetFramebufferSrgbConversion(bool) override;
  bool GetFramebufferSrgbConversion() override;
  void SetReverseWinding(bool) override;
  void SetLineFillMode(bool) override;
  bool GetLineFillMode() override { return lineFillMode_; }
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void GetViewport(int32_t out[4]) override;
  void SetScissorRect(int32_t, int32_t, int32_t, int32_t) override;
  void DisableScissor() override;
  bool IsScissorEnabled() override { return states_.scissorEnabled == 1; }
  void GetScissorRect(int32_t out[4]) override;

  // --- Transforms, lighting and fog (D3D9Transforms.cpp) ---
  void SetWorldMatrix(const float world[16]) override;
  void SetViewMatrix(const float view[16]) override;
  void SetProjectionMatrix(const float projection[16]) override;
  void GetWorldViewMatrix(float out[16]) override;
  const float* GetWorldMatrix() override { return StoredWorldMatrix(); }
  const float* GetViewMatrix() override { return StoredViewMatrix(); }
  const float* GetProjectionMatrix() override { return StoredProjectionMatrix(); }
  const float* GetViewProjectionMatrix() override { return StoredViewProjectionMatrix(); }
  void SetNormalizationMode(int32_t, bool) override;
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

  // --- Vertex buffers (D3D9VertexBuffers.cpp) ---
  GpuVertexBuffer* CreateVertexBuffer() override;
  void DeleteVertexBuffer(GpuVertexBuffer* buffer) override;
  DynamicVertexBufferBase* GetDynamicVertexBuffer() override;

  // --- GPU programs (D3D9ProgramBinding.cpp) ---
  void SetPropertyOverrides(const PropertyValueBlock*) override;
  // Direct3D 9 has no constant buffers: programs' values go to registers.
  void ReleaseProgramConstantBlock(ProgramConstantBlockHandle) override {}
  void CreateProgramConstantBlock(int32_t, int32_t) override {}
  void SetResolvedGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                              void* const valueBlocks[kProgramStageCount]) override;
  void PrepareGpuProgramLayout(GpuProgram*, int32_t) override;

  // --- Textures and samplers (D3D9Textures.cpp) ---
  void SetTexture(int32_t, int32_t, int32_t, int32_t, int32_t, float) override;
  void ApplySamplerSettings(int32_t, int32_t, int32_t, int32_t, int32_t, bool, const uint8_t*) override;
  void FreeTextureId(int32_t) override;
  void LoadTexture2DData(int32_t, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t) override;
  void UpdateTexture2DRegion(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t) override;
  void LoadCubeTextureData(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t) override;
  void LoadVolumeTextureData(int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t) override;
  void ReleaseTexture(int32_t) override;
  void* GetApiTextureHandle(int32_t textureId) override;

  // --- Render targets and read-back (D3D9TargetSurfaces.cpp, D3D9Readback.cpp; null is the back buffer) ---
  TargetSurfaceHandle CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int32_t, int32_t) override;
  TargetSurfaceHandle CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t, int32_t, int32_t, int32_t,
                                               int32_t) override;
  void DestroyTargetSurface(TargetSurfaceHandle* surface) override;
  // The cube face comes in the low three bits of the last argument.
  void BindTargetSurfaces(int32_t, TargetSurfaceHandle*, TargetSurfaceHandle, int32_t, int32_t) override;
  // The last argument is the cube face of cube render textures.
  void BindTargetSurfacesSimple(int32_t, TargetSurfaceHandle*, TargetSurfaceHandle, int32_t) override;
  void DiscardTargetSurface(TargetSurfaceHandle) override;
  void ResolveTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle) override;
  TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t) override;
  TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) override;
  bool CopyPixelsToImage(int32_t, int32_t, int32_t, int32_t, ImageReference*) override;
  bool CopyPixelsToTextureImage(int32_t, int32_t, int32_t, int32_t, void*, int32_t, int32_t) override;
  void CopyFramebufferToTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle, int32_t, int32_t, int32_t,
                                      int32_t) override;

  // --- Fixed-function pixel programs (D3D9PixelPrograms.cpp) ---
  TextureCombinerHandle CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t, const TextureCombinerStage*,
                                               const MaterialPropertySheet*, bool, bool) override;
  void DestroyTextureCombiners(TextureCombinerHandle* combiners) override;
  void ApplyTextureCombiners(TextureCombinerHandle, const MaterialPropertySheet*) override;
  void ApplyResolvedTextureCombiners(TextureCombinerHandle, const DeviceTextureRecord*,
                                     const CombinerExtraValue*) override;
  bool IsCombinerStageSupported(int32_t) override;
  // The generated combiner shaders made so far for a stage count (1 to 4)
  // and vertex-colour flag, failed ones included.
  size_t CombinerShaderCount(int32_t stageCount, bool useVertexColour) const;
  // The serial of the combiner program whose shader is set (0: none).
  uint32_t AppliedCombinerSerial() const { return appliedCombinerSerial_; }

  // --- Recorded primitives (D3D9RecordedPrimitives.cpp) and state capture ---
  void AddRecordedVertex(float, float, float) override;
  void SetRecordedNormal(float, float, float) override;
  void SetRecordedColor(float, float, float, float) override;
  void SetRecordedTexCoordAllUnits(float, float, float) override;
  void SetRecordedTexCoord(int32_t, float, float, float) override;
  void BeginRecordedPrimitives(PrimitiveTopology) override;
  void EndRecordedPrimitives() override;
  bool BeginStateCapture(int32_t) override;
  bool EndStateCapture(StateCaptureRecord*) override;

  // --- What the lifecycle functions below read and write ---
  bool IsLost() const { return lost_; }
  void SetLost(bool lost) { lost_ = lost; }
  bool IsInScene() const { return inScene_; }
  void SetInScene(bool inScene) { inScene_ = inScene; }
  int32_t GetScreenWidth() const { return screenWidth_; }
  int32_t GetScreenHeight() const { return screenHeight_; }
  // Frame queries outstanding in the present throttle.
  size_t OutstandingFrameQueries() const { return throttle_.Outstanding(); }
  // The vertices recorded since the last draw of them.
  size_t RecordedVertexCount() const { return recorded_.size(); }
  const D3D9RecordedVertex& CurrentRecordedVertex() const { return currentVertex_; }
  // The groups that have reported (bit = 1 << group).
  // The state setters' cache and the cull table (entries off, front, back).
  const D3D9RenderStateCache& RenderStates() const { return states_; }
  const uint32_t* CullTable() const { return cullTable_; }
  const D3D9FixedFunctionState& FixedFunction() const { return fixed_; }
  // Test seam: whether draws may take the generated-vertex-shader path
  // where the capability record offers it (on by default); off, every
  // draw takes Direct3D's own fixed-function pipeline.
  void SetShaderVertexPathAllowed(bool allowed) { shaderVertexPathAllowed_ = allowed; }
  // Whether draws take the generated-vertex-shader path.
  bool UsesGeneratedVertexPath() const;
  // The generated vertex shaders made so far, by key (null: the key's
  // shader could not be made, and is not tried again).
  const std::map<uint64_t, void*>& GeneratedVertexShaders() const { return generatedShaders_; }
  // The key bits the bound vertex layout decides (coordinate sources of the
  // units that read vertex sets, vertex colour); the buffers call it when
  // they bind.
  void UpdateKeyFromLayout(const VertexChannelLayout& layout);

  // --- What the vertex buffers share (D3D9VertexBuffers.cpp) ---
  // The declaration of a layout's six channels (null when Direct3D refuses
  // it, logged); made once per description and kept until destruction.
  void* DeclarationForLayout(const VertexChannelLayout& layout);
  // The declaration of a bare channel mask: every channel on stream 0 in
  // its default format, one after another.
  void* DeclarationForMask(uint32_t channelMask);
  // Binds the white colour stream (opaque white for every vertex) on the
  // stream, large enough for the vertex count; false when it cannot be made.
  bool BindWhiteColourStream(int32_t stream, uint32_t vertexCount);
  // Room for up to `count` indices in the shared dynamic index buffer
  // (at most kD3D9SharedIndexLimit); the room given, in indices, and the
  // start index of the room come back. Null when the buffer cannot be made
  // or locked (logged). UnlockSharedIndices(written) ends the write, sets
  // the buffer as Direct3D's indices and advances the write offset.
  uint16_t* LockSharedIndices(int32_t count, int32_t* room, uint32_t* startIndex);
  void UnlockSharedIndices(int32_t written);
  // The index buffer of 16,380 quads made on the first quad draw; null
  // after a failure (remembered).
  void* QuadIndexBuffer();
  // Stream sources, the vertex declaration and the indices given to
  // Direct3D, each only when it differs from what Direct3D holds (Direct3D
  // keeps a reference to what is bound, so an address seen here cannot
  // come back as another buffer while it is bound).
  void BindStream(int32_t stream, void* buffer, uint32_t stride);
  void BindDeclaration(void* declaration);
  void BindIndices(void* indices);
  // Forgets what is bound (after a reset, or buffers released for one).
  void ForgetBindings();
  // The draw statistics of one draw.
  void CountDraw(int32_t primitives, int32_t vertices);
  // Says once that a draw through the shared index buffer was cut.
  void ReportCutDraw(int32_t indexCount);
  uint32_t SharedIndexBytes() const { return sharedIndexBytes_; }
  uint32_t SharedIndexOffset() const { return sharedIndexOffset_; }
  uint32_t WhiteStreamVertices() const { return whiteStreamVertices_; }
  size_t DeclarationCount() const { return declarations_.size(); }

  // --- Programs (D3D9ProgramBinding.cpp) ---
  // A program being destroyed: a shader of it that is still set is
  // forgotten, so that the next program set reaches Direct3D.
  void ForgetProgram(const class D3D9Program* program);
  // The renderer's own values for the next draws, as copied.
  const PropertyValueBlock& PropertyOverrides() const { return overrides_; }
  D3D9ConstantShadow& VertexConstants() { return vertexShadow_; }
  D3D9ConstantShadow& PixelConstants() { return pixelShadow_; }
  const void* CurrentVertexShader() const { return currentVertexShader_; }
  const void* CurrentPixelShader() const { return currentPixelShader_; }
  // The colour target the state setters and Clear take as bound (null: the
  // back buffer). Binding render targets is the render-target work's; it
  // records its binding here.
  void SetBoundColourTarget(const D3D9TargetSurface* target) { boundColour_ = target; }
  // The texture set and the binding cache (20 slots: pixel samplers 0-15,
  // then vertex samplers 0-3; id -1 none).
  size_t TextureCount() const { return textures_.size(); }
  int32_t BoundTextureId(int32_t slot) const { return slot >= 0 && slot < kSamplerSlots ? boundTextureIds_[slot] : -1; }
  // Every sampler holding the id gets no texture and its slot is cleared
  // (before the texture becomes a render target, and when it goes).
  void UnbindTexture(int32_t textureId);
  void SetBoundDepthTarget(const D3D9TargetSurface* target, bool bound) {
    boundDepth_ = target;
    depthBound_ = bound;
  }
  // The target records made and not yet destroyed.
  size_t TargetSurfaceCount() const { return targets_.size(); }
  // Binds the back buffer's records again after a creation or reset (which
  // leave Direct3D with the back buffer and no depth surface).
  void BindBackBufferAgain();
  // The depth format of the bound depth surface (0: none) and whether one
  // is bound.
  uint32_t BoundDepthFormat() const { return boundDepthFormat_; }
  bool DepthBufferPresent() const { return depthPresent_; }

 private:
  // Reports once per group that its operations are not available yet.
  void ReleaseFrameQueries();
  // Render states (D3D9RenderStates.cpp).
  void RecomputeCullTable();
  void ApplyCull(int32_t cullIndex);
  bool BoundColourTargetIsBare() const;
  bool HasDepthBuffer() const;
  // The state-reset of the constructor and ForgetCachedState.
  void ResetRenderStates();
  // Transforms and lighting (D3D9Transforms.cpp).
  void ResetFixedFunctionState(bool keepStored);
  void ApplyDeviceProjection();
  void ApplyFixedFunctionPath(bool recordedPrimitives);
  // The generated-vertex-shader path (D3D9GeneratedVertexPath.cpp).
  void ApplyGeneratedVertexPath();
  void* GeneratedVertexShaderForKey(uint64_t key);
  void WriteGeneratedConstants(uint64_t key);
  void ResetGeneratedPathCache();
  void ReleaseGeneratedShaders();
  // D3DRS_FOGTABLEMODE when it differs from what was sent.
  void ApplyFogTableMode(uint32_t mode);
  void UpdateSoftwareVertexProcessing();
  bool VertexProgramBound() const { return vertexProgramBound_; }

  // Textures (D3D9Textures.cpp).
  struct TextureRecord {
    void* texture = nullptr;  // IDirect3DBaseTexture9
    int32_t dimension = 2;
    uint32_t addressMode = 3;
    uint32_t magFilter = 1, minFilter = 1, mipFilter = 0;
    uint32_t maxAnisotropy = 1;
    uint32_t srgb = 0;
  };
  static constexpr int32_t kSamplerSlots = 20;
  void ReleaseTextures();
  void ForgetTextureBindings();
  std::map<int32_t, TextureRecord> textures_;
  int32_t boundTextureIds_[kSamplerSlots];
  float boundMipBias_[kSamplerSlots];
  bool reportedSamplerUnit_ = false;

  // Render targets (D3D9TargetSurfaces.cpp).
  D3D9TargetSurface* LiveTarget(TargetSurfaceHandle handle, const char* operation);
  void AddTargetTexture(int32_t textureId, void* texture, int32_t dimension);
  void ReleaseTargets();
  std::vector<D3D9TargetSurface*> targets_;
  // The binding as last made (colour records, depth record, face; the
  // back buffer's records for a back-buffer binding), and what
  // GetBound*TargetSurface answer (nothing for the back buffer).
  int32_t bindingCount_ = 0;
  D3D9TargetSurface* bindingColours_[kD3D9MaxColourTargets] = {};
  D3D9TargetSurface* bindingDepth_ = nullptr;
  int32_t bindingFace_ = 0;
  bool bindingKnown_ = false;
  bool boundBackBuffer_ = true;
  uint32_t boundDepthFormat_ = 0;
  bool depthPresent_ = false;
  bool reportedTargetCount_ = false;

  // Vertex buffers (D3D9VertexBuffers.cpp).
  void ReleaseDefaultPoolBuffers();
  void ReleaseSharedBuffers();

  std::map<std::array<uint8_t, 24>, void*> declarations_;
  void* boundStreams_[4] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t boundStrides_[4] = {0, 0, 0, 0};
  void* boundDeclaration_ = nullptr;
  void* boundIndices_ = nullptr;
  void* whiteStream_ = nullptr;
  uint32_t whiteStreamVertices_ = 0;
  void* quadIndexBuffer_ = nullptr;
  bool quadIndexFailed_ = false;
  void* sharedIndexBuffer_ = nullptr;
  uint32_t sharedIndexBytes_ = 0;
  uint32_t sharedIndexOffset_ = 0;
  uint32_t sharedIndexLocked_ = 0;  // bytes of the open room
  bool reportedCutDraw_ = false;
  class D3D9DynamicGeometry* dynamic_ = nullptr;

  // Fixed-function pixel programs (D3D9PixelPrograms.cpp): the generated
  // shaders by (stage count 1 to 4, vertex-colour flag), each entry the
  // stages' words, the specular flag and the shader (null: it could not be
  // made and is not tried again), kept until destruction.
  struct CombinerShaderEntry {
    uint32_t colour[4];
    uint32_t alpha[4];
    bool specular;
    void* shader;  // IDirect3DPixelShader9
  };
  void* CombinerShaderFor(int32_t count, const TextureCombinerStage* stages, bool useVertexColour, bool addSpecular);
  void ReleaseCombinerShaders();
  std::vector<CombinerShaderEntry> combinerShaders_[8];
  uint32_t appliedCombinerSerial_ = 0;

  // Recorded primitives (D3D9RecordedPrimitives.cpp).
  void ResetRecordedPrimitives();
  std::vector<D3D9RecordedVertex> recorded_;
  D3D9RecordedVertex currentVertex_{};
  int32_t recordedMode_ = kTopologyTriangles;
  void* recordedDeclaration_ = nullptr;
  // The quad index table: 8,192 quads of six indices (a+1, a+2, a, a+2,
  // a+3, a for a = 4 x quad), for quad lists drawn from memory.
  std::vector<uint16_t> quadIndexTable_;
  bool reportedRecordedUnit_ = false;

  // Programs (D3D9ProgramBinding.cpp).
  void FlushConstants();
  // The built-in matrices the bound programs' tables ask for, then the
  // renderer's own values (SetPropertyOverrides) for the next draw.
  void WriteProgramBuiltins();
  void WritePropertyOverrides();
  // D3DRS_FOGENABLE for the fog mode and the bound pixel program.
  void ApplyFogSwitch();
  PropertyValueBlock overrides_;
  class D3D9Program* boundPrograms_[3] = {nullptr, nullptr, nullptr};
  // The fog values of the last ConfigureFog, for the programs' fog
  // constants.
  float fogColour_[4] = {0, 0, 0, 0};
  float fogStart_ = 0.0f, fogEnd_ = 0.0f, fogDensity_ = 0.0f;
  D3D9ConstantShadow vertexShadow_;
  D3D9ConstantShadow pixelShadow_;
  const void* currentVertexShader_ = nullptr;  // what Direct3D has set
  const void* currentPixelShader_ = nullptr;
  bool vertexShaderSetBefore_ = false;

  D3D9FixedFunctionState fixed_;
  bool shaderVertexPathAllowed_ = true;
  std::map<uint64_t, void*> generatedShaders_;
  // Whether a vertex or pixel program is set (the programs' binding sets
  // them).
  bool vertexProgramBound_ = false;
  bool pixelProgramBound_ = false;
  bool reportedLightIndex_ = false;

  D3D9RenderStateCache states_{};
  uint32_t cullTable_[3] = {1, 3, 2};
  bool reverseWinding_ = false;
  bool flipFaces_ = false;
  bool lineFillMode_ = false;
  const D3D9TargetSurface* boundColour_ = nullptr;
  const D3D9TargetSurface* boundDepth_ = nullptr;
  bool depthBound_ = false;
  std::map<std::array<uint8_t, sizeof(BlendStateDesc)>, D3D9BlendRecord> blendStates_;
  std::map<std::array<uint8_t, sizeof(DepthStateDesc)>, D3D9DepthRecord> depthStates_;
  std::map<std::array<uint8_t, sizeof(StencilStateDesc)>, D3D9StencilRecord> stencilStates_;
  std::map<std::array<uint8_t, sizeof(RasterStateDesc)>, D3D9RasterRecord> rasterStates_;

  bool lost_ = false;
  bool inScene_ = false;
  bool flipProjectionY_ = false;
  int32_t screenWidth_ = 0, screenHeight_ = 0;
  int32_t targetWidth_ = 0, targetHeight_ = 0;
  D3D9FrameThrottle throttle_;
};

// --- The process-wide device state (one device at a time) ---
struct D3D9DeviceState {
  void* device = nullptr;        // IDirect3DDevice9, null until the first successful creation
  void* deviceWindow = nullptr;  // HWND of the last successful display-mode change
  bool windowed = true;          // true before the first creation: the desktop mode is read then
  uint32_t depthFormat = 0;      // the back buffer's depth-stencil format
  bool mixedVertexProcessing = false;
  // The adapter's capability bits the device decides with (raster,
  // vertex-processing ...), copied at creation; tests script them here.
  D3D9AdapterCaps adapterCaps;
  D3D9DisplayModeRecord desktopMode;
  D3D9TargetSurface backBufferColour;
  D3D9TargetSurface backBufferDepth;
};
D3D9DeviceState& GetD3D9DeviceState();
// The device object while it exists (null otherwise).
D3D9RenderDevice* GetLiveD3D9Device();

// Loads the runtime (the reference rasteriser when asked), fills the shared
// capability record, constructs the device and creates it for the display
// manager's window (windowed, no vertical sync, no anti-aliasing); null when
// any step fails.
RenderDevice* CreateD3D9RenderDevice(bool useReferenceDevice);
// Registers CreateD3D9RenderDevice as the device front end's creator of
// kind 1 and ApplyD3D9DisplayModeOfDevice as the display manager's
// display-mode change (Winelib programs only: the Linux player has no
// Direct3D).
void RegisterD3D9RenderDevice();
// ApplyD3D9DisplayMode on the device object that exists; false (logged)
// when there is none.
bool ApplyD3D9DisplayModeOfDevice(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen,
                                  int32_t vSyncCount, int32_t antiAliasing, D3D9DisplayModeOuts& outs);

// Creates the device (first call) or resets it with new settings. The outs
// are 4, 4, 4 and 0 before anything else.
bool ApplyD3D9DisplayMode(D3D9RenderDevice& device, void* window, int32_t width, int32_t height, int32_t refreshRate,
                          bool fullScreen, int32_t vSyncCount, int32_t antiAliasing, D3D9DisplayModeOuts& outs);
// Test seam: what chooses the behaviour flags of the device's creation
// (null: ChooseD3D9BehaviorFlags), so that a test can make a device with
// mixed vertex processing, which Wine accepts.
using D3D9BehaviorChooser = D3D9BehaviorChoice (*)(const D3D9AdapterCaps& caps, int32_t renderThreadingMode);
void SetD3D9BehaviorChooserSeam(D3D9BehaviorChooser chooser);

// Resets with the stored present parameters (after D3DERR_DEVICENOTRESET).
bool ResetD3D9Device();
// Tests the cooperative level and resets when the device may be reset.
bool RecoverD3D9Device();

}  // namespace orrery
