/*
 * Drives the null render device through the RenderDevice interface and checks that it gives fixed
 * answers while holding real memory only for vertex data. The NullDevice fixture builds a device
 * on freshly constructed global capabilities, and its tests cover the capability profile, dynamic
 * chunks, vertex buffers, state objects and a run through the whole interface that compares
 * answers before and after. One test replaces the device once the shader property globals exist,
 * because the device picks up its texture bindings when it is made. The StartupSelection fixture
 * works on process-wide state instead: it takes away the window context service and checks which
 * renderer kinds can still start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/gl/OpenGLFamilyDevices.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery::null_render_device_test {
namespace {

// Holds one device per test. The destructor destroys whatever the pointer holds at that moment, so
// a test may destroy the first device and store another in its place.
class NullDevice : public ::testing::Test {
 protected:
  NullDevice() {
    // The capabilities are a global that outlives a test, so they go back to their construction
    // values first. Creating the device then overwrites only part of them, which is what lets the
    // first test tell filled fields from untouched ones.
    GetGraphicsCapabilities().Construct();
    device = CreateNullRenderDevice();
  }
  ~NullDevice() override {
    // The null check covers a failed creation: the destructor still runs after an ASSERT has ended
    // the test body.
    if (device != nullptr) device->Destroy(true);
  }
  RenderDevice* device = nullptr;
};

TEST_F(NullDevice, FillsTheSmallCapabilityProfileAndKeepsTheRest) {
  ASSERT_NE(device, nullptr);
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EXPECT_EQ(caps.rendererName.View(), kNullRendererName);
  EXPECT_EQ(caps.rendererName.Size(), 11u);
  EXPECT_EQ(caps.vendorName.Size(), 18u);
  EXPECT_EQ(caps.versionText.Size(), 3u);
  EXPECT_EQ(caps.versionDisplayText.Size(), 14u);
  EXPECT_EQ(caps.driverText.Size(), 6u);
  EXPECT_EQ(caps.maxTextureSize, 1024);
  EXPECT_EQ(caps.maxTextureUnits, 2);
  EXPECT_EQ(caps.maxRenderTextureSize, 0);
  EXPECT_EQ(caps.maxAnisotropy, 0);
  EXPECT_EQ(caps.hasMultitexture, 1);
  // No render texture format is offered, in line with the maximum render texture size of 0.
  for (uint8_t format : caps.renderTextureFormats) EXPECT_EQ(format, 0);
  // Untouched construction values.
  EXPECT_EQ(caps.fixedFunctionPasses, 1);
  EXPECT_EQ(caps.screenCopyFlag, 1);
  EXPECT_EQ(caps.maxDrawBuffers, 1);
  EXPECT_EQ(caps.textureFormatSupport[10], 1);
  EXPECT_EQ(device->GetRendererKind(), kRendererNull);
  EXPECT_FALSE(device->UsesOpenGLClipSpace());
  EXPECT_EQ(device->GetMaxQueuedFrames(), -1);
}

TEST_F(NullDevice, ChunkOfZeroVerticesReservesEightAndReusesTheBlock) {
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  ASSERT_EQ(dynamic, device->GetDynamicVertexBuffer());
  auto* nullBuffer = static_cast<NullDynamicVertexBuffer*>(dynamic);
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  // Position only: a 12-byte stride.
  ASSERT_TRUE(dynamic->GetChunk(1, 0, 0, kDynamicIndexedTriangles, &vertices, &indices));
  // The capacity is in bytes: eight reserved vertices at a 12-byte stride give 8 * 12 = 96.
  EXPECT_EQ(nullBuffer->GetVertexCapacity(), 96u);
  EXPECT_TRUE(dynamic->IsLocked());
  dynamic->ReleaseChunk(4, 6);
  void* again = nullptr;
  // Four vertices need 4 * 12 = 48 bytes, which fit in the 96 already reserved, so the block is
  // not reallocated and the same address comes back.
  ASSERT_TRUE(dynamic->GetChunk(1, 4, 0, kDynamicIndexedTriangles, &again, &indices));
  EXPECT_EQ(again, vertices);
  dynamic->ReleaseChunk(4, 6);
}

// With an empty channel mask a vertex has no size. The chunk is still granted and locked, so
// callers need no special case, and after the release the mask stays 0 even though four vertices
// and six indices were reported.
TEST_F(NullDevice, ChunkWithoutChannelsIsGrantedAndHoldsNothing) {
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  EXPECT_TRUE(dynamic->GetChunk(0, 4, 6, kDynamicIndexedTriangles, &vertices, &indices));
  EXPECT_TRUE(dynamic->IsLocked());
  dynamic->ReleaseChunk(4, 6);
  EXPECT_EQ(dynamic->GetChannelMask(), 0u);
}

TEST_F(NullDevice, NonIndexedChunksLeaveTheIndexPointerAlone) {
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  auto* nullBuffer = static_cast<NullDynamicVertexBuffer*>(dynamic);
  void* vertices = nullptr;
  uint16_t sentinel = 0;
  // Pointing at a local gives the pointer a known value that is not null, so a write of either
  // null or a real block by GetChunk would show.
  uint16_t* indices = &sentinel;
  ASSERT_TRUE(dynamic->GetChunk(1, 4, 6, kDynamicQuads, &vertices, &indices));
  EXPECT_EQ(indices, &sentinel);
  // Six indices were requested, but the quad kind draws without them, so no index block is
  // allocated. The device is new for this test, so no earlier indexed chunk can have left one
  // behind.
  EXPECT_EQ(nullBuffer->GetIndexBlock(), nullptr);
  dynamic->ReleaseChunk(4, 0);
  EXPECT_EQ(dynamic->GetChannelMask(), 1u);  // a quad chunk with vertices is not empty
  ASSERT_TRUE(dynamic->GetChunk(1, 4, 6, kDynamicIndexedTriangleStrip, &vertices, &indices));
  EXPECT_NE(indices, &sentinel);
  // This capacity is in bytes too: six 16-bit indices take 6 * 2 = 12.
  EXPECT_EQ(nullBuffer->GetIndexCapacity(), 12u);
  dynamic->ReleaseChunk(4, 0);
  EXPECT_EQ(dynamic->GetChannelMask(), 0u);  // indexed kind without indices: empty
}

TEST_F(NullDevice, VertexBuffersKeepOnlyMappableStreamsAndAreRegistered) {
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(device->CountRegisteredVertexBuffers(), 1);
  // The mode is set before the upload because UpdateVertexData uses it to decide which streams to
  // keep. Stream 1 is left at its default.
  buffer->SetStreamMode(0, kStreamDynamic);
  VertexBufferData data;
  // Zeroing the whole struct marks the channels and streams not filled in below as unused.
  std::memset(&data, 0, sizeof(data));
  data.layout.channels[0] = {0, 0, kVertexFormatFloat, 3};
  // Two streams lie one after the other in the source: four vertices at 12 bytes make 48 bytes, so
  // stream 1 starts at offset 48 and the total is 96.
  data.layout.streams[0] = {1, 0, {0, 0}, 12, 0};
  data.layout.streams[1] = {2, 48, {0, 0}, 12, 0};
  std::vector<uint8_t> bytes(96, 7);
  data.data = bytes.data();
  data.dataSize = 96;
  data.vertexCount = 4;
  buffer->UpdateVertexData(data);
  auto* memory = static_cast<NullVertexBuffer*>(buffer);
  EXPECT_EQ(memory->GetUsedSize(), 48u);  // stream 1 is static
  VertexStreamMapping mapping;
  EXPECT_TRUE(buffer->MapStream(mapping, 0));
  // The source was filled with 7, so reading it back shows that the mapping reaches the copied
  // bytes and not an empty block.
  EXPECT_EQ(mapping.data[0], 7);
  buffer->UnmapStream(0);
  // Deletion goes through the device so that the registry count drops back to 0. The buffer and
  // memory pointers name the same object and must not be used after this.
  device->DeleteVertexBuffer(buffer);
  EXPECT_EQ(device->CountRegisteredVertexBuffers(), 0);
}

TEST_F(NullDevice, StateObjectsAndQueriesGiveFixedAnswers) {
  BlendStateDesc blend = {};
  // A filled description and a null one give the same handle, so the contents of the description
  // make no difference.
  EXPECT_EQ(device->CreateBlendState(&blend), device->CreateBlendState(nullptr));
  // The two handle types are unrelated, hence the casts. Different kinds of state must still have
  // different addresses.
  EXPECT_NE(static_cast<const void*>(device->CreateDepthState(nullptr)),
            static_cast<const void*>(device->CreateRasterState(nullptr)));
  // The nines make sure the values checked below were written by GetViewport and not left over.
  int32_t rect[4] = {9, 9, 9, 9};
  device->GetViewport(rect);
  EXPECT_EQ(rect[2], 1);
  EXPECT_EQ(rect[3], 1);
  float worldView[16];
  // Bytes of 0xFF form a NaN in each float, and a NaN never compares equal to 0, so the check
  // fails unless the matrix is really written.
  std::memset(worldView, 0xFF, sizeof(worldView));
  device->GetWorldViewMatrix(worldView);
  EXPECT_FLOAT_EQ(worldView[0], 0.0f);
  EXPECT_EQ(device->GetApiDeviceHandle(), device);
  EXPECT_TRUE(device->IsDeviceValid());
  // The device address serves only as a handle that is not null, to show that the call overwrites
  // it with null. It is not a real surface and must not be used as one.
  TargetSurfaceHandle surface = reinterpret_cast<TargetSurfaceHandle>(device);
  device->CreateColorTargetSurface(&surface, 1, 64, 64, 0, 0, 2, 0);
  EXPECT_EQ(surface, nullptr);
}

// What the null device's queries answer; the device ignores every setter,
// so the answers must not move whatever is called in between.
struct NullDeviceAnswers {
  bool flip, srgb, lineFill, scissor, insideFrame;
  std::vector<int32_t> viewport, scissorRect;
  std::vector<float> world, view, projection, viewProjection, worldView;
  int32_t width, height;
  // The defaulted comparison goes member by member and compares floats by value, so a NaN in a
  // matrix would make a snapshot differ even from itself.
  bool operator==(const NullDeviceAnswers&) const = default;
};

// Copies the values behind the returned pointers, since comparing addresses would miss a matrix
// changed in place.
NullDeviceAnswers ReadAnswers(RenderDevice& d) {
  NullDeviceAnswers a;
  a.flip = d.GetFlipProjectionY();
  a.srgb = d.GetFramebufferSrgbConversion();
  a.lineFill = d.GetLineFillMode();
  a.scissor = d.IsScissorEnabled();
  a.insideFrame = d.IsInsideFrame();
  int32_t rect[4];
  d.GetViewport(rect);
  a.viewport.assign(rect, rect + 4);
  d.GetScissorRect(rect);
  a.scissorRect.assign(rect, rect + 4);
  // A null matrix becomes an empty vector, which keeps it distinct from a matrix of sixteen zeros.
  auto copy = [](const float* m) { return m != nullptr ? std::vector<float>(m, m + 16) : std::vector<float>(); };
  a.world = copy(d.GetWorldMatrix());
  a.view = copy(d.GetViewMatrix());
  a.projection = copy(d.GetProjectionMatrix());
  a.viewProjection = copy(d.GetViewProjectionMatrix());
  float worldView[16];
  d.GetWorldViewMatrix(worldView);
  a.worldView = copy(worldView);
  a.width = d.GetTargetWidth();
  a.height = d.GetTargetHeight();
  return a;
}

// Every operation of the interface runs on the null device (a crash or a
// sanitizer report fails the test), and none of them moves its answers.
TEST_F(NullDevice, EveryOperationRunsAndLeavesItsFixedAnswers) {
  RenderDevice& d = *device;
  // Must be taken before the first setter runs, since it is the baseline for the comparison at the
  // end.
  const NullDeviceAnswers before = ReadAnswers(d);
  EXPECT_EQ(before.viewport, (std::vector<int32_t>{0, 0, 1, 1}));
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float c[4] = {1, 1, 1, 1};
  float out16[16];
  int32_t out4[4];
  TargetSurfaceHandle surface = nullptr;
  TextureCombinerHandle combiners = nullptr;
  ComputeProgramHandle compute = nullptr;
  ComputeConstantBufferHandle buffers[16] = {};
  const int32_t ints[16] = {};
  const StructuredBufferHandle handles[16] = {};
  int32_t textureId = 0;
  FogDesc fog = {};
  FixedLightDesc light = {};
  GpuProgram* programs[kProgramStageCount] = {};
  d.ForgetCachedState();
  d.SetMaxQueuedFrames(2);
  d.Clear(7, c, 1.0f, 0);
  d.SetFlipProjectionY(true);
  d.GetFlipProjectionY();
  d.SetBlendState(d.CreateBlendState(nullptr), 0.5f);
  d.SetBlendStateFromProperties(nullptr, nullptr, nullptr);
  d.SetRasterState(d.CreateRasterState(nullptr));
  d.SetDepthState(d.CreateDepthState(nullptr));
  d.SetStencilState(d.CreateStencilState(nullptr), 1);
  d.SetFramebufferSrgbConversion(true);
  d.GetFramebufferSrgbConversion();
  d.SetReverseWinding(true);
  d.SetLineFillMode(true);
  d.GetLineFillMode();
  d.SetWorldMatrixAndType(m, 5);
  d.SetWorldMatrix(m);
  d.SetViewMatrix(m);
  d.SetProjectionMatrix(m);
  d.GetWorldViewMatrix(out16);
  EXPECT_NE(d.GetWorldMatrix(), nullptr);
  EXPECT_NE(d.GetViewMatrix(), nullptr);
  EXPECT_NE(d.GetProjectionMatrix(), nullptr);
  EXPECT_NE(d.GetViewProjectionMatrix(), nullptr);
  d.SetInverseUniformScale(2.0f);
  d.SetNormalizationMode(1, false);
  d.SetLightingState(true, false, 0);
  d.SetMaterial(c, c, c, c, 0.5f);
  d.SetMaterialFromProperties(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  d.SetColor(c);
  d.SetColorFromProperty(nullptr, nullptr);
  d.SetViewport(0, 0, 8, 8);
  d.GetViewport(out4);
  d.SetScissorRect(0, 0, 4, 4);
  d.DisableScissor();
  d.IsScissorEnabled();
  d.GetScissorRect(out4);
  d.CreateTextureCombiners(&combiners, 1, nullptr, nullptr, false, false);
  d.DestroyTextureCombiners(&combiners);
  d.ApplyTextureCombiners(combiners, nullptr);
  d.SetTexture(2, 0, 0, 1, 2, 0.0f);
  d.ApplySamplerSettings(1, 2, 1, 0, 1, true, nullptr);
  d.SetTexCoordTransform(0, 2, 0, true, m);
  d.SetPropertyOverrides(nullptr);
  EXPECT_EQ(d.CreateGpuProgram(nullptr, LabeledString("!!GLSL x"), nullptr), nullptr);
  d.SetGpuPrograms(programs, nullptr);
  d.IsCapabilityEnabled(2);
  d.ReleaseProgramConstantBlock(nullptr);
  d.CreateProgramConstantBlock(7, 16);
  d.TurnOffLightsFrom(0);
  d.SetLight(0, &light);
  d.SetAmbientLight(c);
  d.ConfigureFog(&fog);
  d.ConfigureFogFromProperties(1, nullptr, nullptr, nullptr, nullptr, nullptr);
  d.TurnOffFog();
  // Created and deleted in one statement, so no buffer stays registered with the device.
  d.DeleteVertexBuffer(d.CreateVertexBuffer());
  d.GetDynamicVertexBuffer();
  d.OpenSkinningBatch(0);
  d.QueueSkinnedMesh(nullptr, nullptr);
  d.CloseSkinningBatch();
  VertexBatchLayout layout;
  d.BeginIndexMerge(&layout, kTopologyTriangles);
  d.AppendMergedIndices(0, 0, nullptr, 0, 0);
  d.DrawMergedIndices(nullptr, m, 0, 0);
  d.BeginVertexMerge(&layout, 1, 4, 6, 0);
  d.AppendMergedMesh(nullptr, m, 0, 0, nullptr, 0, 0);
  d.DrawMergedVertices(0);
  d.AddMergeStatistics(1, 1, 1);
  d.CreateColorTargetSurface(&surface, 1, 4, 4, 0, 0, 2, 0);
  d.CreateDepthTargetSurface(&surface, 1, 4, 4, 1, 0);
  d.DestroyTargetSurface(&surface);
  d.BindTargetSurfaces(1, &surface, nullptr, 0, 0);
  d.BindTargetSurfacesSimple(1, &surface, nullptr, 0);
  d.DiscardTargetSurface(nullptr);
  d.ResolveTargetSurface(nullptr, nullptr);
  d.GetBoundColorTargetSurface(&surface, 0);
  d.GetBoundDepthTargetSurface(&surface);
  EXPECT_FALSE(d.IsTargetSurfaceSizeSupported(4, 4, 0, 0));  // the null device's maximum is 0
  d.SetTargetSurfaceFlags(nullptr, 2, 0);
  d.CreateTextureId(&textureId);
  // Ids are handed out as positive numbers even though no texture stands behind them. The upload
  // calls below then run with an id already given back and with null pixel data.
  EXPECT_GT(textureId, 0);
  d.FreeTextureId(textureId);
  d.LoadTexture2DData(textureId, 2, nullptr, 0, 4, 4, 4, 1, 0, 0, 0, 0);
  d.UpdateTexture2DRegion(textureId, nullptr, 0, 0, 0, 0, 1, 1, 4, 0);
  d.LoadCubeTextureData(textureId, nullptr, 0, 0, 4, 4, 1, 1, 0);
  d.LoadVolumeTextureData(textureId, nullptr, 0, 4, 4, 4, 4, 1, 0);
  d.ReleaseTexture(textureId);
  d.GetPresentPoint();
  d.BeginFrame();
  EXPECT_TRUE(d.IsInsideFrame());
  d.EndFrame();
  d.PresentFrame();
  d.IsDeviceValid();
  d.HandleDeviceLoss();
  d.FinishRendering();
  d.Reserved98();
  d.FlushAndWait();
  // Nothing is drawn, so the wait has to return at once; a device that really waited here would
  // hang the test.
  d.WaitForFence(d.InsertFence());
  d.ReleaseMeshBuffers(nullptr);
  d.ClaimDeviceForThread();
  d.ReturnDeviceFromThread();
  d.BeginRecordedPrimitives(kTopologyTriangles);
  d.SetRecordedNormal(0, 0, 1);
  d.SetRecordedColor(1, 1, 1, 1);
  d.SetRecordedTexCoordAllUnits(0, 0, 0);
  d.SetRecordedTexCoord(1, 0, 0, 0);
  d.AddRecordedVertex(0, 0, 0);
  d.EndRecordedPrimitives();
  EXPECT_FALSE(d.BeginStateCapture(1));
  EXPECT_FALSE(d.EndStateCapture(nullptr));
  EXPECT_FALSE(d.CopyPixelsToImage(0, 0, 1, 1, nullptr));
  EXPECT_FALSE(d.CopyPixelsToTextureImage(0, 0, 1, 1, nullptr, 0, 0));
  d.CopyFramebufferToTargetSurface(nullptr, nullptr, 0, 0, 1, 1);
  d.PrepareDraw(false);
  d.Reserved118();
  d.UsesTexCoordArrays();
  d.UsesTexCoordArray(0);
  d.UsesSecondTexCoordArrays();
  d.UsesSecondTexCoordArray(0);
  d.NotifyContextChanged(nullptr);
  d.ResetFrameStats();
  d.BeginFrameTiming();
  d.EndFrameTiming();
  d.SaveFrameStats();
  d.RestoreFrameStats();
  d.Reserved129();
  d.GetTargetWidth();
  d.GetTargetHeight();
  d.SetTargetSize(8, 8);
  d.SetScreenSize(8, 8);
  d.GetDefaultTargetFormat();
  d.GetDefaultHighRangeTargetFormat();
  d.GetApiDeviceHandle();
  EXPECT_EQ(d.GetApiTextureHandle(1), nullptr);
  d.SetComputeOption(1);
  d.SetStructuredBufferData(1, nullptr, 0);
  d.GetStructuredBufferData(1, nullptr, 0);
  d.CopyStructuredBufferCounter(1, 2, 0);
  d.BindShaderWriteTexture(0, 1);
  d.BindShaderWriteBuffer(0, 1);
  d.ClearShaderWriteBindings();
  EXPECT_EQ(d.CreateComputeProgram(&compute, nullptr, 0), nullptr);
  d.DestroyComputeProgram(&compute);
  d.CreateComputeConstantBuffers(2, ints, buffers);
  d.DestroyComputeConstantBuffers(2, buffers);
  d.CreateStructuredBuffer(1, 4, 16, 0);
  d.ReleaseStructuredBuffer(1);
  d.UpdateComputeConstantBuffers(0, buffers, 0, 0, nullptr, ints, ints, ints);
  d.SetComputeResources(0, ints, ints, 0, ints, 0, handles, ints, 0, handles, ints, ints);
  d.DispatchComputeProgram(compute, 1, 1, 1);
  d.DrawWithoutVertexData(0, 3, 1);
  d.DrawWithoutVertexDataIndirect(0, 1, 0);
  d.ResetCameraState();
  d.SetRenderThreadMode(false);
  EXPECT_TRUE(d.IsCombinerStageSupported(0));
  d.ApplyResolvedTextureCombiners(nullptr, nullptr, nullptr);
  void* blocks[kProgramStageCount] = {};
  d.SetResolvedGpuPrograms(programs, blocks);
  d.PrepareGpuProgramLayout(nullptr, 0);
  // The setters above used values that would show up here: the viewport was set to 8 by 8, for
  // example, and must still read {0, 0, 1, 1}.
  EXPECT_TRUE(ReadAnswers(d) == before);
}

TEST_F(NullDevice, MadeAfterTheShaderServicesItHasBuiltinTextureBindingsForMaterialLookups) {
  // Graphics start-up installs the shader property services before it makes
  // any device; the fixture's device was made before them, so it is replaced.
  device->Destroy(true);
  // Globals an earlier test of the process made (with what it set on the
  // global sheet, the GUI's clip texture among them) stay theirs.
  const bool madeHere = GetGlobalPropertySheet() == nullptr;
  InitializeShaderPropertyGlobals();
  // Stored in the fixture's pointer, so the fixture's destructor destroys the replacement.
  device = CreateNullRenderDevice();
  for (TexturePropertyBinding* binding : device->GetBuiltinValues().textures) EXPECT_NE(binding, nullptr);
  // The lookup below takes no device argument and reads the built-in values of the current one, so
  // the device has to be installed first.
  SetRenderDevice(device);
  PropertySource source;
  const int32_t ambient = PropertyNameId("orr_AmbientColor").index;
  // Slot 32 is where the ambient color name resolves among the built-in vectors. Writing 0.25 to
  // its second component and reading it back by name ties the name index to that slot.
  device->GetBuiltinValues().vectors[32][1] = 0.25f;
  EXPECT_FLOAT_EQ(LookupVectorProperty(nullptr, ambient, &source)[1], 0.25f);
  // Uninstalled before the fixture destroys the device, so the global pointer is not left
  // dangling.
  SetRenderDevice(nullptr);
  if (madeHere) ReleaseShaderPropertyGlobals();
}

// Start-up on this platform before any window-and-context service is
// installed: the Direct3D kinds do not exist and the OpenGL devices cannot
// be made, so only a forced null device (the windowless mode) starts.
class StartupSelection : public ::testing::Test {
 protected:
  // The initializer saves the installed service before the body replaces it with null; the
  // destructor puts it back for later tests in the process.
  StartupSelection() : savedContextService_(GetGlWindowContextService()) {
    SetGlWindowContextService(nullptr);
    // With the OpenGL devices registered, their failure to start comes from the absent context
    // service and not from an unknown kind.
    RegisterOpenGLFamilyDevices();
    GetRendererOptions() = RendererOptions();
  }
  ~StartupSelection() override {
    // Also runs after the tests in which no device could start, so it has to cope with there being
    // none.
    DestroyRenderDevice();
    GetRendererOptions() = RendererOptions();
    SetGlWindowContextService(savedContextService_);
  }

 private:
  const GlWindowContextService* savedContextService_;
};

TEST_F(StartupSelection, WindowlessModeStartsOnTheNullDevice) {
  ParseRendererOptions();
  // Forced after the options are parsed, so the forced kind is the last word before selection.
  ForceRendererKind(kRendererNull);
  ASSERT_TRUE(SelectAndCreateRenderDevice());
  EXPECT_EQ(GetRenderDevice()->GetRendererKind(), kRendererNull);
  EXPECT_EQ(GetRenderThreadingMode(), 0);
}

// The null device is not a silent fallback: selection fails outright unless that kind is forced.
// The direct calls at the end check single kinds without the selection logic and expect null from
// them.
TEST_F(StartupSelection, WithoutAForcedKindNoDeviceCanStart) {
  ParseRendererOptions();
  EXPECT_FALSE(SelectAndCreateRenderDevice());
  EXPECT_FALSE(HasRenderDevice());
  EXPECT_EQ(CreateRenderDevice(kRendererOpenGL, false), nullptr);
  EXPECT_EQ(CreateRenderDevice(kRendererGles2, false), nullptr);
  EXPECT_EQ(CreateRenderDevice(kRendererD3D11, false), nullptr);
}

// Forcing a kind that does not exist here leads on to the other candidates, which fail as well.
// The result is false with no device left installed, rather than a switch to the null device.
TEST_F(StartupSelection, ForcedDirect3DFallsBackAndFailsCleanly) {
  ForceRendererKind(kRendererD3D11);
  EXPECT_FALSE(SelectAndCreateRenderDevice());
  EXPECT_FALSE(HasRenderDevice());
}

}  // namespace
}  // namespace orrery::null_render_device_test
