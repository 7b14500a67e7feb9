// A test device that records the calls the shared device base makes on it.
// Shared by the render, shader and gfx tests (header only).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::testing {

// A dynamic buffer over plain vectors that records chunk traffic.
class RecordingDynamicBuffer final : public DynamicVertexBufferBase {
 public:
  // Records the request and hands out pointers into the two vectors below. A failed request still
  // updates the counters, mask, stride and lock, but leaves the out pointers unwritten.
  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override {
    ++chunksRequested;
    requestedKind = primitiveKind;
    requestedVertices = vertexCount;
    requestedIndices = indexCount;
    channelMask_ = channelMask;
    primitiveKind_ = primitiveKind;
    // The stride follows from the channel mask alone, so the caller has to write vertices in the
    // default layout for that mask.
    stride_ = VertexDefaultStride(channelMask);
    locked_ = 1;
    if (failMap) return false;
    // Zeroed, with 64 spare bytes: 4 vertices of 12 bytes would get 48 + 64 = 112.
    vertices.assign(static_cast<size_t>(vertexCount) * static_cast<size_t>(stride_) + 64, 0);
    // The 0xEEEE pattern and the eight spare entries let a test tell written indices from
    // untouched ones.
    indices.assign(static_cast<size_t>(indexCount) + 8, 0xEEEE);
    *outVertices = vertices.data();
    // A caller that wants no indices may pass null here.
    if (outIndices != nullptr) *outIndices = indices.data();
    return true;
  }
  // Keeps the counts actually written, which may be smaller than those requested. The vectors are
  // not cleared, so a test can read the data after release.
  void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) override {
    locked_ = 0;
    vertexCount_ = verticesWritten;
    indexCount_ = indicesWritten;
  }
  void DrawChunk(const VertexBatchLayout&) override { ++draws; }
  void RecreateAfterContextLoss() override { ++recreated; }

  // Set by a test to make the next GetChunk calls fail.
  bool failMap = false;
  int chunksRequested = 0;
  // Stays -1 until the first request.
  int requestedKind = -1;
  int requestedVertices = 0;
  int requestedIndices = 0;
  int draws = 0;
  int recreated = 0;
  // The next successful GetChunk refills this vector, so pointers from an earlier chunk must not
  // be used after it.
  std::vector<uint8_t> vertices;
  std::vector<uint16_t> indices;
};

// A vertex buffer that records its draws and maps onto a plain vector.
class RecordingVertexBuffer final : public GpuVertexBuffer {
 public:
  // Neither pointer is owned or copied: the journal, if given, and the name must outlive the
  // buffer. Several buffers can share one journal, which then shows the order of events between
  // them.
  explicit RecordingVertexBuffer(std::vector<std::string>* journal = nullptr, const char* name = "buffer")
      : journal_(journal), name_(name) {}
  void UpdateVertexData(const VertexBufferData&) override {}
  void UpdateIndexData(const IndexBufferData&) override {}
  void DrawIndexed(const VertexBatchLayout&, uint32_t, int32_t, PrimitiveTopology, int32_t, int32_t) override {}
  // Copies the indices, so the test can inspect them after the caller's array is gone. Repeated
  // draws overwrite the record, and only the draw count adds up.
  void DrawCustomIndexed(const VertexBatchLayout&, const uint16_t* indexData, int32_t indexCount,
                         PrimitiveTopology topology, uint32_t lowest, uint32_t end, int32_t vertexCount) override {
    drawnIndices.assign(indexData, indexData + indexCount);
    drawnTopology = topology;
    drawnLowest = lowest;
    drawnEnd = end;
    drawnVertexCount = vertexCount;
    ++draws;
  }
  void RecreateAfterContextLoss() override { Note("recreate"); }
  // Offers a fixed stream of 16 vertices at 16 bytes each, which is exactly the 256 bytes of
  // storage. A failed map changes neither the mapping nor the recorded state.
  bool MapStream(VertexStreamMapping& mapping, int32_t stream) override {
    if (failMap) return false;
    storage.assign(256, 0);
    mapping.data = storage.data();
    mapping.stride = 16;
    mapping.channelMask = 1;
    mapping.vertexCount = 16;
    mappedStream = stream;
    // The mask keeps the index within 0 to 3, so stream 5 would mark entry 1, while mappedStream
    // keeps the number as passed.
    streamMapped_[stream & 3] = 1;
    return true;
  }
  // Leaves storage in place, so the bytes written through the mapping can still be checked.
  void UnmapStream(int32_t stream) override {
    streamMapped_[stream & 3] = 0;
    ++unmaps;
  }
  // Returns whatever the test put in resetResult, which lets it play a successful or a failing
  // reset.
  int32_t OnDeviceReset() override {
    Note("reset");
    return resetResult;
  }

  bool failMap = false;
  int32_t resetResult = 0;
  int draws = 0;
  int unmaps = 0;
  int mappedStream = -1;
  std::vector<uint8_t> storage;
  std::vector<uint16_t> drawnIndices;
  PrimitiveTopology drawnTopology = kTopologyTriangles;
  uint32_t drawnLowest = 0;
  uint32_t drawnEnd = 0;
  int32_t drawnVertexCount = 0;

 private:
  // Writes entries such as "buffer:reset", and does nothing without a journal.
  void Note(const char* what) {
    if (journal_ != nullptr) journal_->push_back(std::string(name_) + ":" + what);
  }
  std::vector<std::string>* journal_;
  const char* name_;
};

// Stands in for a real graphics device. Calls whose order matters to tests are added to the text
// journal, the last values are kept in public fields, and other operations do nothing or return a
// fixed answer. The fields are open so that a test can both read results and set up the answers it
// needs.
class RecordingRenderDevice : public RenderDevice {
 public:
  // The three matrices have no initialisers of their own and would hold indeterminate values
  // without these calls.
  explicit RecordingRenderDevice(RendererKind kind = kRendererNull) : RenderDevice(kind) {
    SetIdentity(world);
    SetIdentity(view);
    SetIdentity(projection);
  }

  static void SetIdentity(float m[16]) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
  }

  // The half-pixel offset flag of devices that need one.
  void SetHalfPixelOffset(bool on) { SetClipSpaceFlags(UsesOpenGLClipSpace(), on); }

  // Recorded state.
  std::vector<std::string> calls;
  // Viewport and scissor changes are stored here without a journal entry, so they do not disturb
  // tests that compare the call list.
  int32_t viewport[4] = {};
  int32_t targetHeight = 0;
  int32_t scissor[4] = {};
  // Set directly by a test: SetFlipProjectionY ignores its argument and does not reach this field.
  bool flipProjectionY = false;
  // The negative start value shows that no blend state has been set yet.
  float blendReference = -1.0f;
  int normalizationMode = -1;
  bool mirrored = false;
  // Rows hold ambient, diffuse, specular and emissive, in that order.
  float material[4][4] = {};
  float shininess = 0.0f;
  float color[4] = {};
  FogDesc fog = {};
  bool lineFill = false;
  float world[16];
  float view[16];
  float projection[16];
  int recordedKind = -1;
  // Flat list of x, y, z triples, so vertex n starts at element 3 * n.
  std::vector<float> recordedVertices;
  float recordedColor[4] = {};
  int forgetCount = 0;
  // Equal claims and returns show that each claim of the device was matched by a return.
  int claims = 0;
  int returns = 0;
  bool deviceValid = true;
  int prepareCalls = 0;
  // Holds one entry per program stage after SetResolvedGpuPrograms, with an empty entry for a
  // stage that had no block.
  std::vector<std::vector<uint8_t>> resolvedBlocks;
  size_t copyBlockBytes = 0;  // bytes of each resolved block to keep
  // The one dynamic buffer of this device, returned by address, so it lives exactly as long as the
  // device.
  RecordingDynamicBuffer dynamicBuffer;
  std::vector<BlendStateDesc> blendDescs;
  std::vector<DepthStateDesc> depthDescs;
  std::vector<RasterStateDesc> rasterDescs;
  bool combinersSupported = true;
  std::vector<int> combinerRequests;  // stage count * 2 + lit-or-coloured
  int combinersDestroyed = 0;
  bool fragmentProgramActive = false;

  void ForgetCachedState() override { ++forgetCount; }
  void Clear(int32_t, const float[4], float, int32_t) override { calls.push_back("Clear"); }
  void SetFlipProjectionY(bool) override {}
  bool GetFlipProjectionY() override { return flipProjectionY; }
  // State objects are numbered handles (1, 2, ...) so that tests can tell
  // them apart; their descriptions are kept.
  BlendStateHandle CreateBlendState(const BlendStateDesc* desc) override {
    // The description is stored first and the new size becomes the handle, so handle 3 is
    // described by blendDescs[2] and a valid handle is never null. The numbers are not addresses
    // and must not be dereferenced.
    blendDescs.push_back(*desc);
    return reinterpret_cast<BlendStateHandle>(static_cast<uintptr_t>(blendDescs.size()));
  }
  DepthStateHandle CreateDepthState(const DepthStateDesc* desc) override {
    depthDescs.push_back(*desc);
    return reinterpret_cast<DepthStateHandle>(static_cast<uintptr_t>(depthDescs.size()));
  }
  // Stencil states are not modelled, so callers get a null handle.
  StencilStateHandle CreateStencilState(const StencilStateDesc*) override { return nullptr; }
  RasterStateHandle CreateRasterState(const RasterStateDesc* desc) override {
    rasterDescs.push_back(*desc);
    return reinterpret_cast<RasterStateHandle>(static_cast<uintptr_t>(rasterDescs.size()));
  }
  // The entry leaves out the handle, unlike the raster and depth setters, so a test that cares
  // about the blend state has to look at the reference or the descriptions.
  void SetBlendState(BlendStateHandle, float reference) override {
    calls.push_back("SetBlendState");
    blendReference = reference;
  }
  // The handle is printed as a number: the first raster state gives "SetRasterState(1)" and a null
  // handle "SetRasterState(0)".
  void SetRasterState(RasterStateHandle raster) override {
    calls.push_back("SetRasterState(" + std::to_string(reinterpret_cast<uintptr_t>(raster)) + ")");
  }
  void SetDepthState(DepthStateHandle depth) override {
    calls.push_back("SetDepthState(" + std::to_string(reinterpret_cast<uintptr_t>(depth)) + ")");
  }
  void SetStencilState(StencilStateHandle, int32_t) override {}
  void SetFramebufferSrgbConversion(bool) override {}
  bool GetFramebufferSrgbConversion() override { return false; }
  void SetReverseWinding(bool) override {}
  // Stores the mode as well, so code that saves, changes and restores it through GetLineFillMode
  // works as on a real device.
  void SetLineFillMode(bool wireframe) override {
    calls.push_back(wireframe ? "SetLineFillMode(on)" : "SetLineFillMode(off)");
    lineFill = wireframe;
  }
  bool GetLineFillMode() override { return lineFill; }
  void SetWorldMatrix(const float m[16]) override {
    calls.push_back("SetWorldMatrix");
    std::memcpy(world, m, sizeof(world));
  }
  void SetViewMatrix(const float m[16]) override { std::memcpy(view, m, sizeof(view)); }
  void SetProjectionMatrix(const float m[16]) override { std::memcpy(projection, m, sizeof(projection)); }
  // Fills the output with zeros and does not multiply the stored matrices, so no test can rely on
  // a real product from here.
  void GetWorldViewMatrix(float out[16]) override { std::memset(out, 0, 16 * sizeof(float)); }
  const float* GetWorldMatrix() override { return world; }
  const float* GetViewMatrix() override { return view; }
  const float* GetProjectionMatrix() override { return projection; }
  // Returns the projection alone, which equals the product only while the view matrix is the
  // identity.
  const float* GetViewProjectionMatrix() override { return projection; }
  void SetNormalizationMode(int32_t mode, bool isMirrored) override {
    calls.push_back("SetNormalizationMode");
    normalizationMode = mode;
    mirrored = isMirrored;
  }
  // The flags print as 0 or 1, giving entries such as "SetLightingState(1,0,2)".
  void SetLightingState(bool on, bool separate, int32_t colorMaterial) override {
    calls.push_back("SetLightingState(" + std::to_string(on) + "," + std::to_string(separate) + "," +
                    std::to_string(colorMaterial) + ")");
  }
  void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                   float shine) override {
    calls.push_back("SetMaterial");
    // Each colour is four floats, hence 16 bytes. The size is written out because sizeof on an
    // array parameter would give the size of a pointer.
    std::memcpy(material[0], ambient, 16);
    std::memcpy(material[1], diffuse, 16);
    std::memcpy(material[2], specular, 16);
    std::memcpy(material[3], emissive, 16);
    shininess = shine;
  }
  void SetColor(const float c[4]) override {
    calls.push_back("SetColor");
    std::memcpy(color, c, sizeof(color));
  }
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override {
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
  }
  void GetViewport(int32_t out[4]) override { std::memcpy(out, viewport, sizeof(viewport)); }
  void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
    scissor[0] = x;
    scissor[1] = y;
    scissor[2] = width;
    scissor[3] = height;
  }
  void DisableScissor() override {}
  bool IsScissorEnabled() override { return false; }
  // Answers zeros whatever was set, so a test reads the scissor field to see the last rectangle.
  void GetScissorRect(int32_t out[4]) override { out[0] = out[1] = out[2] = out[3] = 0; }
  // With combinersSupported the handles are numbered (1, 2, ...).
  TextureCombinerHandle CreateTextureCombiners(TextureCombinerHandle* out, int32_t stageCount,
                                               const TextureCombinerStage*, const MaterialPropertySheet*,
                                               bool litOrColored, bool) override {
    // Packs two facts into one number: 3 stages give 7 when lit or coloured and 6 otherwise.
    // Refused requests are recorded too, so if the first is refused, the next one that succeeds
    // gets handle 2.
    combinerRequests.push_back(stageCount * 2 + (litOrColored ? 1 : 0));
    *out = combinersSupported
               ? reinterpret_cast<TextureCombinerHandle>(static_cast<uintptr_t>(combinerRequests.size()))
               : nullptr;
    return *out;
  }
  // Clears the caller's handle, so it cannot be applied again by accident.
  void DestroyTextureCombiners(TextureCombinerHandle* combiners) override {
    ++combinersDestroyed;
    *combiners = nullptr;
  }
  void ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet*) override {
    calls.push_back("ApplyTextureCombiners(" + std::to_string(reinterpret_cast<uintptr_t>(combiners)) + ")");
  }
  // Only the unit and the texture id reach the journal, so binding texture 42 to unit 1 reads
  // "SetTexture(1,42)".
  void SetTexture(int32_t, int32_t unit, int32_t, int32_t textureId, int32_t, float) override {
    calls.push_back("SetTexture(" + std::to_string(unit) + "," + std::to_string(textureId) + ")");
  }
  void ApplySamplerSettings(int32_t, int32_t, int32_t, int32_t, int32_t, bool, const uint8_t*) override {}
  void SetTexCoordTransform(int32_t unit, int32_t, int32_t, bool, const float[16]) override {
    calls.push_back("SetTexCoordTransform(" + std::to_string(unit) + ")");
  }
  void SetPropertyOverrides(const PropertyValueBlock*) override {}
  // Capability 2 follows fragmentProgramActive, and every other number is reported as off.
  bool IsCapabilityEnabled(int32_t which) override { return which == 2 && fragmentProgramActive; }
  void ReleaseProgramConstantBlock(ProgramConstantBlockHandle) override {}
  void CreateProgramConstantBlock(int32_t, int32_t) override {}
  void TurnOffLightsFrom(int32_t) override {}
  void SetLight(int32_t, const FixedLightDesc*) override {}
  void SetAmbientLight(const float[4]) override {}
  // Copies the description, so the test can read it after the caller's object is gone. The pointer
  // must not be null.
  void ConfigureFog(const FogDesc* desc) override {
    calls.push_back("ConfigureFog");
    fog = *desc;
  }
  void TurnOffFog() override { calls.push_back("TurnOffFog"); }
  // Hands out no buffer, so tests that need one construct a RecordingVertexBuffer themselves.
  GpuVertexBuffer* CreateVertexBuffer() override { return nullptr; }
  void DeleteVertexBuffer(GpuVertexBuffer*) override {}
  DynamicVertexBufferBase* GetDynamicVertexBuffer() override { return &dynamicBuffer; }
  // Writes null to the handle as well as returning it, so the caller is not left with an old value
  // in its variable.
  TargetSurfaceHandle CreateColorTargetSurface(TargetSurfaceHandle* out, int32_t, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int32_t) override {
    *out = nullptr;
    return nullptr;
  }
  TargetSurfaceHandle CreateDepthTargetSurface(TargetSurfaceHandle* out, int32_t, int32_t, int32_t, int32_t,
                                               int32_t) override {
    *out = nullptr;
    return nullptr;
  }
  void DestroyTargetSurface(TargetSurfaceHandle*) override {}
  // Journals the number of colour surfaces and the mip level, but not which surfaces were bound.
  void BindTargetSurfacesSimple(int32_t count, TargetSurfaceHandle*, TargetSurfaceHandle, int32_t mip) override {
    calls.push_back("BindTargetSurfacesSimple(" + std::to_string(count) + "," + std::to_string(mip) + ")");
  }
  void DiscardTargetSurface(TargetSurfaceHandle) override {}
  void ResolveTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle) override {}
  TargetSurfaceHandle GetBoundColorTargetSurface(TargetSurfaceHandle* out, int32_t) override {
    *out = nullptr;
    return nullptr;
  }
  TargetSurfaceHandle GetBoundDepthTargetSurface(TargetSurfaceHandle* out) override {
    *out = nullptr;
    return nullptr;
  }
  void SetTargetSurfaceFlags(TargetSurfaceHandle, int32_t, int32_t) override {}
  void FreeTextureId(int32_t) override {}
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
  // Also sets the base class's inside-frame flag, so shared code that asks for it sees the same
  // frame state as the journal. EndFrame clears it again.
  void BeginFrame() override {
    calls.push_back("BeginFrame");
    SetInsideFrame(true);
  }
  void EndFrame() override {
    calls.push_back("EndFrame");
    SetInsideFrame(false);
  }
  void PresentFrame() override {}
  bool IsDeviceValid() override { return deviceValid; }
  // Reports success without touching deviceValid, so a device that a test marked invalid stays
  // invalid until the test changes it.
  bool HandleDeviceLoss() override { return true; }
  void FinishRendering() override {}
  void Reserved98() override {}
  void FlushAndWait() override {}
  int32_t InsertFence() override { return 0; }
  void WaitForFence(int32_t) override {}
  void ReleaseMeshBuffers(MeshBuffersHandle) override {}
  // Counted apart from the journal, so call lists stay the same whether or not the code under test
  // claims the device.
  void ClaimDeviceForThread() override { ++claims; }
  void ReturnDeviceFromThread() override { ++returns; }
  // Appends to the vertices of the current primitive. Normals and texture coordinates are dropped
  // by the functions below.
  void AddRecordedVertex(float x, float y, float z) override {
    recordedVertices.push_back(x);
    recordedVertices.push_back(y);
    recordedVertices.push_back(z);
  }
  void SetRecordedNormal(float, float, float) override {}
  // Keeps only the latest colour, so a test of per-vertex colours would see just the last one.
  void SetRecordedColor(float r, float g, float b, float a) override {
    recordedColor[0] = r;
    recordedColor[1] = g;
    recordedColor[2] = b;
    recordedColor[3] = a;
  }
  void SetRecordedTexCoordAllUnits(float, float, float) override {}
  void SetRecordedTexCoord(int32_t, float, float, float) override {}
  // Starts a new vertex list but leaves recordedColor alone, so a colour set before this call is
  // still there afterwards.
  void BeginRecordedPrimitives(PrimitiveTopology kind) override {
    calls.push_back("BeginRecordedPrimitives");
    recordedKind = kind;
    recordedVertices.clear();
  }
  // Does not clear the vertices, which lets a test check them once drawing has finished.
  void EndRecordedPrimitives() override { calls.push_back("EndRecordedPrimitives"); }
  // State capture is refused, so callers see both the begin and the end fail.
  bool BeginStateCapture(int32_t) override { return false; }
  bool EndStateCapture(StateCaptureRecord*) override { return false; }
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
  int32_t GetTargetWidth() override { return 0; }
  int32_t GetTargetHeight() override { return targetHeight; }
  void SetTargetSize(int32_t, int32_t) override {}
  void SetScreenSize(int32_t, int32_t) override {}
  int32_t GetDefaultTargetFormat() override { return 0; }
  int32_t GetDefaultHighRangeTargetFormat() override { return 0; }
  // Returns the device itself, which gives callers a handle that is not null. It is no real API
  // object.
  void* GetApiDeviceHandle() override { return this; }
  void* GetApiTextureHandle(int32_t) override { return nullptr; }
  void SetComputeOption(int32_t) override {}
  void SetStructuredBufferData(StructuredBufferHandle, const void*, int32_t) override {}
  void GetStructuredBufferData(StructuredBufferHandle, void*, int32_t) override {}
  void CopyStructuredBufferCounter(StructuredBufferHandle, StructuredBufferHandle, int32_t) override {}
  void BindShaderWriteTexture(int32_t, int32_t) override {}
  void BindShaderWriteBuffer(int32_t, StructuredBufferHandle) override {}
  void ClearShaderWriteBindings() override {}
  void DestroyComputeProgram(ComputeProgramHandle*) override {}
  void CreateComputeConstantBuffers(int32_t, const int32_t[], ComputeConstantBufferHandle[]) override {}
  void DestroyComputeConstantBuffers(int32_t, ComputeConstantBufferHandle[]) override {}
  void CreateStructuredBuffer(StructuredBufferHandle, int32_t, int32_t, int32_t) override {}
  void ReleaseStructuredBuffer(StructuredBufferHandle) override {}
  void SetComputeResources(int32_t, const int32_t[16], const int32_t[16], int32_t, const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], int32_t,
                           const StructuredBufferHandle[16], const int32_t[16], const int32_t[16]) override {}
  void DispatchComputeProgram(ComputeProgramHandle, int32_t, int32_t, int32_t) override {}
  void DrawWithoutVertexData(int32_t, int32_t, int32_t) override {}
  void DrawWithoutVertexDataIndirect(int32_t, StructuredBufferHandle, int32_t) override {}
  void ResetCameraState() override {}
  void SetRenderThreadMode(bool) override {}
  // Approves every stage count or index it is asked about, independently of combinersSupported,
  // which affects only creation.
  bool IsCombinerStageSupported(int32_t) override { return true; }
  void ApplyResolvedTextureCombiners(TextureCombinerHandle, const DeviceTextureRecord*,
                                     const CombinerExtraValue*) override {}
  // Receives the programs and their value blocks by stage and copies the start of each block,
  // because the test looks at the bytes after the call has returned.
  void SetResolvedGpuPrograms(GpuProgram* const programs[kProgramStageCount],
                              void* const blocks[kProgramStageCount]) override {
    calls.push_back("SetResolvedGpuPrograms");
    resolvedBlocks.clear();
    for (int i = 0; i < kProgramStageCount; ++i) {
      // Added before the check, so a stage without a program or block still takes its place and
      // the index stays equal to the stage number.
      resolvedBlocks.emplace_back();
      if (programs[i] != nullptr && blocks[i] != nullptr) {
        const uint8_t* bytes = static_cast<const uint8_t*>(blocks[i]);
        // The same byte count is read from every block, so copyBlockBytes must not be larger than
        // the smallest block in the call.
        resolvedBlocks.back().assign(bytes, bytes + copyBlockBytes);
      }
    }
  }
  // Only counts the request and leaves the program's layout as it is.
  void PrepareGpuProgramLayout(GpuProgram*, int32_t) override { ++prepareCalls; }

  using RenderDevice::SetInsideFrame;
};

}  // namespace orrery::testing
