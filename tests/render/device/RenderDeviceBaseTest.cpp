/*
 * Checks the behaviour that RenderDevice gives its derived devices, by running it on a
 * RecordingRenderDevice that keeps the forwarded calls and their values in public fields. Most
 * tests build a fresh device, call one base operation and compare the recorded state with literals
 * worked out by hand. The first test instead pins the vtable layout through pointers to member
 * functions. Several tests replace process-wide state (the current device, the capabilities, the
 * shader services) and must put it back before they end, because later tests in the same process
 * read it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "render/device/DeviceShaderServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RecordingRenderDevice.h"

namespace orrery::render_device_base_test {
namespace {

using testing::RecordingRenderDevice;
using testing::RecordingVertexBuffer;

// The vtable index of a virtual member function (the Itanium C++ ABI keeps
// 1 + the byte offset of its slot in the pointer's first word).
template <class MemberFunction>
size_t VirtualSlotOf(MemberFunction function) {
  // The layout read here is two words: the slot or address, then an adjustment of this. An ABI
  // whose member pointers have another size stops the build here, so the copy below can't read
  // past the pointer.
  static_assert(sizeof(function) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  std::memcpy(words, &function, sizeof(words));
  // In this layout a non-virtual function would store its plain, even address, so an odd first
  // word marks a virtual one.
  EXPECT_EQ(words[0] & 1u, 1u) << "not a virtual function";
  // With 8-byte pointers, a first word of 17 gives (17 - 1) / 8 = slot 2.
  return static_cast<size_t>((words[0] - 1) / sizeof(void*));
}

template <class... MemberFunctions>
std::vector<size_t> VirtualSlotsOf(MemberFunctions... functions) {
  // Elements of a braced list are evaluated and stored from left to right, so result i belongs to
  // argument i, which the index check of the caller relies on.
  return {VirtualSlotOf(functions)...};
}

// Every device fills the same table: the 162 operations in their slot order
// (slot 0, the destructor, takes the first two vtable entries of this ABI).
TEST(RenderDeviceBase, InterfaceHasTheOperationsInSlotOrder) {
  // The position in this list is the expectation itself: inserting, removing or swapping a virtual
  // function in the interface shifts slots and fails the test from that entry on. A new operation
  // has to be added here at the same place as in the class. The names must not be overloaded,
  // since the template could not deduce which function is meant.
  const std::vector<size_t> slots = VirtualSlotsOf(
      &RenderDevice::ForgetCachedState,
      &RenderDevice::SetMaxQueuedFrames,
      &RenderDevice::Clear,
      &RenderDevice::SetFlipProjectionY,
      &RenderDevice::GetFlipProjectionY,
      &RenderDevice::CreateBlendState,
      &RenderDevice::CreateDepthState,
      &RenderDevice::CreateStencilState,
      &RenderDevice::CreateRasterState,
      &RenderDevice::SetBlendState,
      &RenderDevice::SetBlendStateFromProperties,
      &RenderDevice::SetRasterState,
      &RenderDevice::SetDepthState,
      &RenderDevice::SetStencilState,
      &RenderDevice::SetFramebufferSrgbConversion,
      &RenderDevice::GetFramebufferSrgbConversion,
      &RenderDevice::SetReverseWinding,
      &RenderDevice::SetLineFillMode,
      &RenderDevice::GetLineFillMode,
      &RenderDevice::SetWorldMatrixAndType,
      &RenderDevice::SetWorldMatrix,
      &RenderDevice::SetViewMatrix,
      &RenderDevice::SetProjectionMatrix,
      &RenderDevice::GetWorldViewMatrix,
      &RenderDevice::GetWorldMatrix,
      &RenderDevice::GetViewMatrix,
      &RenderDevice::GetProjectionMatrix,
      &RenderDevice::GetViewProjectionMatrix,
      &RenderDevice::SetInverseUniformScale,
      &RenderDevice::SetNormalizationMode,
      &RenderDevice::SetLightingState,
      &RenderDevice::SetMaterial,
      &RenderDevice::SetMaterialFromProperties,
      &RenderDevice::SetColor,
      &RenderDevice::SetColorFromProperty,
      &RenderDevice::SetViewport,
      &RenderDevice::GetViewport,
      &RenderDevice::SetScissorRect,
      &RenderDevice::DisableScissor,
      &RenderDevice::IsScissorEnabled,
      &RenderDevice::GetScissorRect,
      &RenderDevice::CreateTextureCombiners,
      &RenderDevice::DestroyTextureCombiners,
      &RenderDevice::ApplyTextureCombiners,
      &RenderDevice::SetTexture,
      &RenderDevice::ApplySamplerSettings,
      &RenderDevice::SetTexCoordTransform,
      &RenderDevice::SetPropertyOverrides,
      &RenderDevice::CreateGpuProgram,
      &RenderDevice::SetGpuPrograms,
      &RenderDevice::IsCapabilityEnabled,
      &RenderDevice::ReleaseProgramConstantBlock,
      &RenderDevice::CreateProgramConstantBlock,
      &RenderDevice::TurnOffLightsFrom,
      &RenderDevice::SetLight,
      &RenderDevice::SetAmbientLight,
      &RenderDevice::ConfigureFog,
      &RenderDevice::ConfigureFogFromProperties,
      &RenderDevice::TurnOffFog,
      &RenderDevice::CreateVertexBuffer,
      &RenderDevice::DeleteVertexBuffer,
      &RenderDevice::GetDynamicVertexBuffer,
      &RenderDevice::OpenSkinningBatch,
      &RenderDevice::QueueSkinnedMesh,
      &RenderDevice::CloseSkinningBatch,
      &RenderDevice::BeginIndexMerge,
      &RenderDevice::AppendMergedIndices,
      &RenderDevice::DrawMergedIndices,
      &RenderDevice::BeginVertexMerge,
      &RenderDevice::AppendMergedMesh,
      &RenderDevice::DrawMergedVertices,
      &RenderDevice::AddMergeStatistics,
      &RenderDevice::CreateColorTargetSurface,
      &RenderDevice::CreateDepthTargetSurface,
      &RenderDevice::DestroyTargetSurface,
      &RenderDevice::BindTargetSurfaces,
      &RenderDevice::BindTargetSurfacesSimple,
      &RenderDevice::DiscardTargetSurface,
      &RenderDevice::ResolveTargetSurface,
      &RenderDevice::GetBoundColorTargetSurface,
      &RenderDevice::GetBoundDepthTargetSurface,
      &RenderDevice::IsTargetSurfaceSizeSupported,
      &RenderDevice::SetTargetSurfaceFlags,
      &RenderDevice::CreateTextureId,
      &RenderDevice::FreeTextureId,
      &RenderDevice::LoadTexture2DData,
      &RenderDevice::UpdateTexture2DRegion,
      &RenderDevice::LoadCubeTextureData,
      &RenderDevice::LoadVolumeTextureData,
      &RenderDevice::ReleaseTexture,
      &RenderDevice::GetPresentPoint,
      &RenderDevice::BeginFrame,
      &RenderDevice::EndFrame,
      &RenderDevice::PresentFrame,
      &RenderDevice::IsDeviceValid,
      &RenderDevice::HandleDeviceLoss,
      &RenderDevice::FinishRendering,
      &RenderDevice::Reserved98,
      &RenderDevice::FlushAndWait,
      &RenderDevice::InsertFence,
      &RenderDevice::WaitForFence,
      &RenderDevice::ReleaseMeshBuffers,
      &RenderDevice::ClaimDeviceForThread,
      &RenderDevice::ReturnDeviceFromThread,
      &RenderDevice::AddRecordedVertex,
      &RenderDevice::SetRecordedNormal,
      &RenderDevice::SetRecordedColor,
      &RenderDevice::SetRecordedTexCoordAllUnits,
      &RenderDevice::SetRecordedTexCoord,
      &RenderDevice::BeginRecordedPrimitives,
      &RenderDevice::EndRecordedPrimitives,
      &RenderDevice::BeginStateCapture,
      &RenderDevice::EndStateCapture,
      &RenderDevice::CopyPixelsToImage,
      &RenderDevice::CopyPixelsToTextureImage,
      &RenderDevice::CopyFramebufferToTargetSurface,
      &RenderDevice::PrepareDraw,
      &RenderDevice::Reserved118,
      &RenderDevice::UsesTexCoordArrays,
      &RenderDevice::UsesTexCoordArray,
      &RenderDevice::UsesSecondTexCoordArrays,
      &RenderDevice::UsesSecondTexCoordArray,
      &RenderDevice::NotifyContextChanged,
      &RenderDevice::ResetFrameStats,
      &RenderDevice::BeginFrameTiming,
      &RenderDevice::EndFrameTiming,
      &RenderDevice::SaveFrameStats,
      &RenderDevice::RestoreFrameStats,
      &RenderDevice::Reserved129,
      &RenderDevice::GetTargetWidth,
      &RenderDevice::GetTargetHeight,
      &RenderDevice::SetTargetSize,
      &RenderDevice::SetScreenSize,
      &RenderDevice::GetDefaultTargetFormat,
      &RenderDevice::GetDefaultHighRangeTargetFormat,
      &RenderDevice::GetApiDeviceHandle,
      &RenderDevice::GetApiTextureHandle,
      &RenderDevice::SetComputeOption,
      &RenderDevice::SetStructuredBufferData,
      &RenderDevice::GetStructuredBufferData,
      &RenderDevice::CopyStructuredBufferCounter,
      &RenderDevice::BindShaderWriteTexture,
      &RenderDevice::BindShaderWriteBuffer,
      &RenderDevice::ClearShaderWriteBindings,
      &RenderDevice::CreateComputeProgram,
      &RenderDevice::DestroyComputeProgram,
      &RenderDevice::CreateComputeConstantBuffers,
      &RenderDevice::DestroyComputeConstantBuffers,
      &RenderDevice::CreateStructuredBuffer,
      &RenderDevice::ReleaseStructuredBuffer,
      &RenderDevice::UpdateComputeConstantBuffers,
      &RenderDevice::SetComputeResources,
      &RenderDevice::DispatchComputeProgram,
      &RenderDevice::DrawWithoutVertexData,
      &RenderDevice::DrawWithoutVertexDataIndirect,
      &RenderDevice::ResetCameraState,
      &RenderDevice::SetRenderThreadMode,
      &RenderDevice::IsCombinerStageSupported,
      &RenderDevice::ApplyResolvedTextureCombiners,
      &RenderDevice::SetResolvedGpuPrograms,
      &RenderDevice::PrepareGpuProgramLayout
  );
  // The list leaves out the destructor, whose address can't be taken, while the operation count
  // includes it, hence the + 1.
  ASSERT_EQ(slots.size() + 1, static_cast<size_t>(RenderDevice::kOperationCount));
  // Entry 0 of the list must sit in vtable slot 2, behind the two destructor entries, and is
  // reported as operation 1 because the destructor is operation 0.
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], i + 2) << "operation " << i + 1;
}

// The type packs two things: the low two bits give the normalisation mode and the bit of value 4
// gives mirroring. Type 5 is 4 + 1, so mode 1 and mirrored; type 4 is mirrored with mode 0.
TEST(RenderDeviceBase, WorldMatrixAndTypeForwardsNormalisationAndMirroring) {
  struct Case {
    int32_t type;
    int expectedMode;
    bool expectedMirrored;
  };
  const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 2, false}, {5, 1, true}, {6, 2, true}, {4, 0, true}};
  for (const Case& c : cases) {
    // A new device for each case keeps the call log at exactly the two entries counted below.
    RecordingRenderDevice device;
    float world[16];
    RecordingRenderDevice::SetIdentity(world);
    // One element that differs from identity shows that the caller's matrix arrived and not a
    // default one.
    world[12] = 3.0f;
    device.SetWorldMatrixAndType(world, c.type);
    EXPECT_EQ(device.normalizationMode, c.expectedMode) << "type " << c.type;
    EXPECT_EQ(device.mirrored, c.expectedMirrored) << "type " << c.type;
    EXPECT_FLOAT_EQ(device.world[12], 3.0f);
    // The size is asserted, not just expected, because the next lines index into the log. The
    // matrix has to be set before the mode.
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[0], "SetWorldMatrix");
    EXPECT_EQ(device.calls[1], "SetNormalizationMode");
  }
}

TEST(RenderDeviceBase, SetWorldMatrixOnDeviceReachesTheGlobalDeviceAndNothingWithoutOne) {
  float world[16];
  RecordingRenderDevice::SetIdentity(world);
  world[13] = -2.0f;
  // Starts from a known state: the next call must return without touching a device, even if an
  // earlier test had set one.
  SetRenderDevice(nullptr);
  SetWorldMatrixOnDevice(world, 5);  // no device: nothing happens
  RecordingRenderDevice device;
  SetRenderDevice(&device);
  SetWorldMatrixOnDevice(world, 5);
  // Cleared before the checks and before the local device goes out of scope; otherwise the global
  // pointer would dangle for later tests.
  SetRenderDevice(nullptr);
  EXPECT_FLOAT_EQ(device.world[13], -2.0f);
  // Type 5 splits into mode 1 and the mirrored flag, just as in the direct call on a device.
  EXPECT_EQ(device.normalizationMode, 1);
  EXPECT_TRUE(device.mirrored);
  EXPECT_EQ(device.calls, (std::vector<std::string>{"SetWorldMatrix", "SetNormalizationMode"}));
}

TEST(RenderDeviceBase, PropertyDrivenStateForwardsLiteralsToThePlainOperations) {
  RecordingRenderDevice device;
  // kNoPropertyId marks a value as a literal, and the last argument of each call below is null, so
  // the numbers can only come from the structures themselves.
  const ShaderValueFloat reference = {0.25f, kNoPropertyId};
  device.SetBlendStateFromProperties(nullptr, &reference, nullptr);
  EXPECT_FLOAT_EQ(device.blendReference, 0.25f);

  // Builds an all-literal vector. Both the id of each component and the id of the whole vector
  // have to be set, since either could name a property in place of the numbers.
  auto vector = [](float a, float b, float c, float d) {
    ShaderValueVector v;
    v.components[0] = {a, kNoPropertyId};
    v.components[1] = {b, kNoPropertyId};
    v.components[2] = {c, kNoPropertyId};
    v.components[3] = {d, kNoPropertyId};
    v.vectorPropertyId = kNoPropertyId;
    return v;
  };
  const ShaderValueVector ambient = vector(1, 0, 0, 1), diffuse = vector(0, 1, 0, 1), specular = vector(0, 0, 1, 1),
                          emissive = vector(0.5f, 0.5f, 0.5f, 1);
  const ShaderValueFloat shininess = {0.7f, kNoPropertyId};
  device.SetMaterialFromProperties(&ambient, &diffuse, &specular, &emissive, &shininess, nullptr);
  // Ambient, diffuse and specular have their ones in different components, so two swapped
  // arguments would fail here.
  EXPECT_FLOAT_EQ(device.material[0][0], 1.0f);
  EXPECT_FLOAT_EQ(device.material[1][1], 1.0f);
  EXPECT_FLOAT_EQ(device.material[2][2], 1.0f);
  EXPECT_FLOAT_EQ(device.material[3][0], 0.5f);
  EXPECT_FLOAT_EQ(device.shininess, 0.7f);

  const ShaderValueVector color = vector(0.1f, 0.2f, 0.3f, 0.4f);
  device.SetColorFromProperty(&color, nullptr);
  EXPECT_FLOAT_EQ(device.color[3], 0.4f);

  const ShaderValueFloat start = {1.0f, kNoPropertyId}, end = {9.0f, kNoPropertyId}, density = {0.5f, kNoPropertyId};
  // Start, end and density differ from each other for the same reason: a mixed-up order can't
  // pass. The colour is the one already used above, whose third component is 0.3.
  device.ConfigureFogFromProperties(2, &start, &end, &density, &color, nullptr);
  EXPECT_EQ(device.fog.mode, 2);
  EXPECT_FLOAT_EQ(device.fog.start, 1.0f);
  EXPECT_FLOAT_EQ(device.fog.end, 9.0f);
  EXPECT_FLOAT_EQ(device.fog.density, 0.5f);
  EXPECT_FLOAT_EQ(device.fog.color[2], 0.3f);
}

TEST(RenderDeviceBase, BindTargetSurfacesForwardsTheFirstFourArguments) {
  RecordingRenderDevice device;
  // The fifth argument is nonzero and has no counterpart in the forwarded call, so the base
  // version drops it.
  device.BindTargetSurfaces(2, nullptr, nullptr, 3, 0x9);
  ASSERT_EQ(device.calls.size(), 1u);
  // The log text holds the first and fourth arguments, 2 and 3; the two surface arguments, null
  // here, don't appear in it.
  EXPECT_EQ(device.calls[0], "BindTargetSurfacesSimple(2,3)");
}

TEST(RenderDeviceBase, TargetSizeSupportIsBoundedByTheCapabilityMaximum) {
  // This is a reference to the shared capabilities, so the write below is seen by the device. The
  // old maximum is kept and written back at the end for the tests that follow.
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const int32_t saved = caps.maxRenderTextureSize;
  caps.maxRenderTextureSize = 512;
  RecordingRenderDevice device;
  // The limit is inclusive and applies to each dimension on its own: 512 passes, while 513 fails
  // as width or as height.
  EXPECT_TRUE(device.IsTargetSurfaceSizeSupported(512, 512, 0, 0));
  EXPECT_FALSE(device.IsTargetSurfaceSizeSupported(513, 4, 0, 0));
  EXPECT_FALSE(device.IsTargetSurfaceSizeSupported(4, 513, 0, 0));
  // Negative sizes compare unsigned, so they are far too large.
  EXPECT_FALSE(device.IsTargetSurfaceSizeSupported(-1, 4, 0, 0));
  caps.maxRenderTextureSize = saved;
}

TEST(RenderDeviceBase, ConcurrentTextureIdsAreUnique) {
  RecordingRenderDevice device;
  constexpr int kThreads = 4;
  constexpr int kIdsPerThread = 2000;
  // The outer vector gets its full size before a thread starts, so it never reallocates, and each
  // thread appends only to its own inner vector. That is why the test needs no lock and the only
  // shared object under test is the id counter.
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value; by reference, a thread could read it after the loop had
    // moved on.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIdsPerThread; ++i) {
        int32_t id = 0;
        device.CreateTextureId(&id);
        ids[t].push_back(id);
      }
    });
  }
  // Joining comes before reading the lists, so that all writes are finished and visible to this
  // thread.
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  // A set drops duplicates, so one id given out twice would leave fewer than 4 * 2000 = 8000
  // entries.
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kIdsPerThread));
  // Zero must not be handed out. Since id starts at 0, this also catches a call that left its
  // output unwritten.
  EXPECT_EQ(unique.count(0), 0u);
}

TEST(RenderDeviceBase, StructuredBufferHandlesCountUp) {
  StructuredBufferHandle first = 0, second = 0;
  // The function is static and needs no device. The test compares the two results with each other
  // and not with fixed numbers, because the counter may already have moved in the same process.
  RenderDevice::NewStructuredBufferHandle(&first);
  RenderDevice::NewStructuredBufferHandle(&second);
  EXPECT_EQ(second, first + 1);
}

TEST(RenderDeviceBase, MergeStatisticsCountOnlyWhileCollecting) {
  RecordingRenderDevice device;
  // The same amounts are added before, during and after timing. Only the middle call may count, so
  // the totals are 10, 20 and 3, not two or three times that.
  device.AddMergeStatistics(10, 20, 3);
  EXPECT_EQ(device.GetFrameStats().counters.drawCalls, 0);
  device.BeginFrameTiming();
  device.AddMergeStatistics(10, 20, 3);
  device.EndFrameTiming();
  device.AddMergeStatistics(10, 20, 3);
  const DeviceDrawCounters& counters = device.GetFrameStats().counters;
  EXPECT_EQ(counters.drawCalls, 1);
  EXPECT_EQ(counters.primitives, 10);
  EXPECT_EQ(counters.vertices, 20);
  EXPECT_EQ(counters.mergedObjects, 3);
  // The elapsed time depends on the clock and may round to zero, so the check only rules out a
  // negative value.
  EXPECT_GE(device.GetFrameStats().clientDeviceSeconds, 0.0f);
}

TEST(RenderDeviceBase, SavedStatisticsRestoreAndResetKeepsTheEstimate) {
  RecordingRenderDevice device;
  device.UpdateBackBufferEstimate(100, 50, -1, -1, -1, 4);
  // The expression comes to 5000 * 36 = 180000 bytes for 100 by 50 pixels.
  EXPECT_EQ(device.GetFrameStats().backBuffer.bytes, 100 * 50 * ((4 + 4) * 4 + 4));
  // Counters only move while timing runs, so without this call there would be no draw to save.
  device.BeginFrameTiming();
  device.AddMergeStatistics(1, 2, 3);
  device.SaveFrameStats();
  // A reset clears the counters but leaves the back buffer estimate, which is not a count of one
  // frame. The restore then brings back the single draw that was saved.
  device.ResetFrameStats();
  EXPECT_EQ(device.GetFrameStats().counters.drawCalls, 0);
  EXPECT_EQ(device.GetFrameStats().backBuffer.width, 100);
  device.RestoreFrameStats();
  EXPECT_EQ(device.GetFrameStats().counters.drawCalls, 1);
}

TEST(RenderDeviceBase, BackBufferEstimateStartsAt64By64) {
  RecordingRenderDevice device;
  // 64 * 64 pixels at 12 bytes each give 49152, the value in place before an estimate has been
  // made.
  EXPECT_EQ(device.GetFrameStats().backBuffer.bytes, 49152);
}

TEST(RenderDeviceBase, VertexBufferListKeepsRegistrationOrderAtTheHead) {
  RecordingRenderDevice device;
  // Both buffers write to one journal, so it shows the order of calls across buffers and not just
  // within each of them.
  std::vector<std::string> journal;
  RecordingVertexBuffer a(&journal, "a"), b(&journal, "b");
  // A newly registered buffer goes to the head, so after these two calls the list runs b, a.
  device.RegisterVertexBuffer(&a);
  device.RegisterVertexBuffer(&b);
  device.RegisterVertexBuffer(&b);  // already the head: nothing changes
  EXPECT_EQ(device.CountRegisteredVertexBuffers(), 2);
  a.resetResult = 7;
  b.resetResult = 3;
  EXPECT_EQ(device.NotifyVertexBuffersLost(), 7);  // list order b, a: the last result is a's
  device.ReleaseVertexBufferResources();
  // Losing the buffers resets each one and releasing recreates each one, both in list order from
  // the head.
  EXPECT_EQ(journal, (std::vector<std::string>{"b:reset", "a:reset", "b:recreate", "a:recreate"}));
  // The device's own dynamic buffer is recreated too, although it is neither in the count of 2 nor
  // in the journal.
  EXPECT_EQ(device.dynamicBuffer.recreated, 1);
  device.UnregisterVertexBuffer(&b);
  EXPECT_EQ(device.CountRegisteredVertexBuffers(), 1);
  device.UnregisterVertexBuffer(&b);  // not linked: no-op
  EXPECT_EQ(device.CountRegisteredVertexBuffers(), 1);
}

TEST(RenderDeviceBase, EmptyVertexBufferListReportsZero) {
  RecordingRenderDevice device;
  // With no buffer to supply a last result, the call has to return 0.
  EXPECT_EQ(device.NotifyVertexBuffersLost(), 0);
}

TEST(RenderDeviceBase, DestroyingTheDeviceUnlinksItsBuffers) {
  // The buffer is declared outside the inner block so that it outlives the device. The device's
  // destructor must unlink it, or its node would keep pointing into a list that no longer exists.
  RecordingVertexBuffer buffer;
  {
    RecordingRenderDevice device;
    device.RegisterVertexBuffer(&buffer);
    EXPECT_TRUE(buffer.ListNode().IsLinked());
  }
  EXPECT_FALSE(buffer.ListNode().IsLinked());
}

TEST(RenderDeviceBase, ClearWithQuadDoesNothingWithoutTheClearShader) {
  RecordingRenderDevice device;
  const float color[4] = {1, 0, 0, 1};
  // An empty log means that the function gives up before it changes any state, so there is nothing
  // to restore on this path.
  device.ClearWithQuad(kClearColor, color, 1.0f);
  EXPECT_TRUE(device.calls.empty());
}

TEST(RenderDeviceBase, ClearWithQuadDrawsAQuadAndRestoresState) {
  // Static, so that the lambda below can write to it without a capture. It starts at -1 to tell a
  // pass that was applied from none.
  static int appliedPass = -1;
  // Starting from the default services keeps the other entries valid while one is replaced.
  DeviceShaderServices services = GetDefaultDeviceShaderServices();
  services.applyClearShaderPass = [](int32_t pass) {
    appliedPass = pass;
    return true;
  };
  SetDeviceShaderServices(&services);
  RecordingRenderDevice device;
  // Line fill and the view offset get unusual values first, because a restore could not be seen if
  // they already matched what the clear sets.
  device.lineFill = true;
  device.view[12] = 5.0f;
  const float color[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  device.ClearWithQuad(kClearColor | kClearDepth | kClearStencil, color, 0.25f);
  // The services structure is local, so the global pointer is cleared before this test returns and
  // before the checks.
  SetDeviceShaderServices(nullptr);

  EXPECT_EQ(appliedPass, 3);
  EXPECT_EQ(device.recordedKind, kTopologyQuads);
  // Four corners with three floats each.
  EXPECT_EQ(device.recordedVertices.size(), 12u);
  EXPECT_FLOAT_EQ(device.recordedColor[1], 0.4f);
  // Depth 0.25 is z 0.5 between the unit projection's planes -1 and 1.
  for (size_t i = 2; i < device.recordedVertices.size(); i += 3) EXPECT_FLOAT_EQ(device.recordedVertices[i], 0.5f);
  // Line fill is on again at the end, while the log below must show that it was off in between;
  // together they prove a real switch and restore.
  EXPECT_TRUE(device.lineFill);
  EXPECT_FLOAT_EQ(device.view[12], 5.0f);
  EXPECT_NE(std::find(device.calls.begin(), device.calls.end(), "SetLineFillMode(off)"), device.calls.end());
}

TEST(RenderDeviceBase, DebugShapesDrawBoxesAndSpheres) {
  RecordingRenderDevice device;
  device.DrawDebugShape(1, 2, 3, 0.5f, 0);
  EXPECT_EQ(device.recordedKind, kTopologyQuads);
  // A box has 6 faces of 4 corners, so 24 vertices of three floats.
  EXPECT_EQ(device.recordedVertices.size(), 24u * 3);
  for (size_t i = 0; i < device.recordedVertices.size(); i += 3) {
    // The step of 3 visits only x values, which lie at 1 - 0.5 or 1 + 0.5 around the centre.
    EXPECT_FLOAT_EQ(std::abs(device.recordedVertices[i] - 1.0f), 0.5f);
  }
  device.DrawDebugShape(0, 0, 0, 2.0f, 1);
  EXPECT_EQ(device.recordedKind, kTopologyTriangles);
  // 108 vertices make 36 triangles. The size also shows that each shape starts a new recording, as
  // the 72 floats of the box are gone.
  EXPECT_EQ(device.recordedVertices.size(), 108u * 3);
  for (size_t i = 0; i < device.recordedVertices.size(); i += 3) {
    const float x = device.recordedVertices[i], y = device.recordedVertices[i + 1], z = device.recordedVertices[i + 2];
    // Each vertex must lie on the sphere of radius 2 around the origin; the tolerance absorbs
    // float rounding.
    EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 2.0f, 1e-4f);
  }
  const size_t before = device.calls.size();
  // An unknown shape number must make no device call at all.
  device.DrawDebugShape(0, 0, 0, 1.0f, 7);
  EXPECT_EQ(device.calls.size(), before);
}

TEST(RenderDeviceBase, InverseUniformScaleFillsTheExtraBuiltinVector) {
  RecordingRenderDevice device;
  device.SetInverseUniformScale(0.5f);
  const float* value = device.GetBuiltinValues().inverseUniformScale;
  EXPECT_FLOAT_EQ(value[0], 0.0f);
  // The scale goes into the fourth component and the first stays 0.
  EXPECT_FLOAT_EQ(value[3], 0.5f);
}

TEST(RenderDeviceBase, BuiltinValuesStartWithTheLightAttenuationOnes) {
  RecordingRenderDevice device;
  const BuiltinShaderValues& values = device.GetBuiltinValues();
  for (int i = 0; i < kBuiltinVectorCount; ++i) {
    // Only vectors 8 to 11 start with 1 in their first component; the others start at 0.
    EXPECT_FLOAT_EQ(values.vectors[i][0], (i >= 8 && i <= 11) ? 1.0f : 0.0f) << i;
  }
  EXPECT_FLOAT_EQ(values.matrices[0][0], 0.0f);
  // -1 is the value reported until a maximum has been set.
  EXPECT_EQ(device.GetMaxQueuedFrames(), -1);
  device.SetMaxQueuedFrames(3);
  EXPECT_EQ(device.GetMaxQueuedFrames(), 3);
}

TEST(RenderDeviceBase, ComputeDefaultsGiveNoProgram) {
  RecordingRenderDevice device;
  // A non-null start value, never dereferenced, proves that the base version itself writes null to
  // the handle.
  ComputeProgramHandle handle = reinterpret_cast<ComputeProgramHandle>(&device);
  EXPECT_EQ(device.CreateComputeProgram(&handle, nullptr, 0), nullptr);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace orrery::render_device_base_test
