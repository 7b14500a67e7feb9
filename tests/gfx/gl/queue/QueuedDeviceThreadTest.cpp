// The queued device with its render thread over a recording device: object
// records filled later, fences, frame pacing, claims, blocks larger than the
// ring, unknown commands, and calls refused for their sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "gfx/gl/queue/RecordedCommandBuffer.h"
#include "gfx/gl/queue/RenderCommandWorker.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ProgramVariant.h"

namespace orrery::queued_device_thread_test {
namespace {

// Where a device program was freed, and how many draws bound it before.
struct ProgramTrace {
  // Written by whichever thread runs the program's destructor. The test reads it only after
  // FlushAndWait, so the plain fields need no atomics.
  std::thread::id freedOn;
  bool freed = false;
  // Counts binds only while freed is still false, so a program deleted too early leaves this below
  // the number of draws queued.
  int bindsBeforeFree = 0;
};

// A program whose destructor reports where and when it ran. It writes through a borrowed pointer,
// so the trace must outlive the program.
class TracedProgram final : public GpuProgram {
 public:
  explicit TracedProgram(ProgramTrace* trace) : trace_(trace) { kind = kGpuProgramVertex; }
  ~TracedProgram() override {
    trace_->freedOn = std::this_thread::get_id();
    trace_->freed = true;
  }
  // Not owned: it points at a local of the test, which waits for the render thread before that
  // local goes out of scope.
  ProgramTrace* trace_;
};

// The recording device with what these tests count on the render thread.
class CountingDevice final : public testing::RecordingRenderDevice {
 public:
  // Keeps the red channel in two forms: lastRed is atomic and holds the newest value, while reds
  // keeps the full order of calls and may be read only once the render thread has been waited for.
  void SetColor(const float color[4]) override {
    ++colors;
    lastRed.store(color[0], std::memory_order_relaxed);
    reds.push_back(color[0]);
  }
  // Keeps green rather than red. The patch tests set the global green to half the red, so a global
  // red of 1.0 must arrive here as 0.5.
  void ConfigureFog(const FogDesc* fog) override {
    fogColors.push_back(fog->color[1]);
    fogEnds.push_back(fog->end);
  }
  // Also forwards to the base device, because a test reads blendReference, which this class does
  // not declare itself.
  void SetBlendState(BlendStateHandle blend, float reference) override {
    alphaReferences.push_back(reference);
    testing::RecordingRenderDevice::SetBlendState(blend, reference);
  }
  // Folds the bytes into a checksum that depends on their order, so chunks joined in the wrong
  // sequence change the result. The sum wraps modulo 2^64, and null data leaves it at 0. Only the
  // latest upload's sum is kept.
  void LoadTexture2DData(int32_t, int32_t, const void* data, int32_t dataSize, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t) override {
    ++uploads;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t sum = 0;
    for (int32_t i = 0; bytes != nullptr && i < dataSize; ++i) sum = sum * 31 + bytes[i];
    uploadChecksum = sum;
  }
  // Sleeps before counting. A main thread that did not wait for the present would therefore still
  // read the old count, which is what the frame pacing test relies on.
  void PresentFrame() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(presentMilliseconds));
    ++presents;
  }
  // The program values of the vertex stage: a vector, then a texture record.
  GpuProgram* CreateGpuProgram(ProgramVariant*, const LabeledString&, ShaderCompileErrorList*) override {
    // Returns null unless a test has set a trace, so only the test that follows a program's
    // lifetime gets a real object here.
    return traceNextProgram != nullptr ? new TracedProgram(traceNextProgram) : nullptr;
  }
  void SetResolvedGpuPrograms(GpuProgram* const programs[kProgramStageCount],
                              void* const blocks[kProgramStageCount]) override {
    // Counted ahead of the null check on the blocks below, because the lifetime test binds its
    // program with null blocks and its draws must still be counted.
    if (traceNextProgram != nullptr && programs[1] != nullptr && !traceNextProgram->freed) {
      ++traceNextProgram->bindsBeforeFree;
    }
    if (programs[1] == nullptr || blocks[1] == nullptr) return;
    const auto* bytes = static_cast<const uint8_t*>(blocks[1]);
    float vector[4];
    DeviceTextureRecord texture;
    // The block is raw bytes, so both values are copied out instead of being read through a cast
    // pointer. The vector fills bytes 0 to 15 and the texture record starts at byte 16.
    std::memcpy(vector, bytes, sizeof(vector));
    std::memcpy(static_cast<void*>(&texture), bytes + 16, sizeof(texture));
    programReds.push_back(vector[0]);
    programTextures.push_back(texture.textureId);
  }
  // Compute: handles of its own, distinct from the client's records.
  ComputeProgramHandle CreateComputeProgram(ComputeProgramHandle* out, const void* code, int32_t size) override {
    // Copies the code, because the source bytes belong to the caller and the test compares them
    // much later.
    const auto* bytes = static_cast<const uint8_t*>(code);
    programCode.assign(bytes, bytes + size);
    // A made-up handle that encodes the size: 12 bytes of code give 0x500c. RealProgram below
    // repeats the sum, so a test can name the handle it expects without asking the device. The
    // handle is never dereferenced here.
    auto* handle = reinterpret_cast<ComputeProgramHandle>(uintptr_t{0x5000} + static_cast<uintptr_t>(size));
    if (out != nullptr) *out = handle;
    return handle;
  }
  void DestroyComputeProgram(ComputeProgramHandle* program) override {
    // The handle is saved before it is cleared on the next line; the other order would record
    // null.
    destroyedPrograms.push_back(*program);
    *program = nullptr;
  }
  void DispatchComputeProgram(ComputeProgramHandle program, int32_t x, int32_t, int32_t) override {
    dispatched.push_back(program);
    // Keeps only the x group count, which is enough to tell one dispatch of a test from another.
    dispatchGroups.push_back(x);
  }
  void CreateComputeConstantBuffers(int32_t count, const int32_t sizes[], ComputeConstantBufferHandle out[]) override {
    for (int32_t i = 0; i < count; ++i) {
      // The same scheme as for programs with another base: a buffer of 64 bytes becomes 0x9040 and
      // one of 32 bytes 0x9020, so the tests can tell the two apart by size.
      out[i] = reinterpret_cast<ComputeConstantBufferHandle>(uintptr_t{0x9000} + static_cast<uintptr_t>(sizes[i]));
    }
  }
  void DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) override {
    for (int32_t i = 0; i < count; ++i) destroyedBuffers.push_back(buffers[i]);
  }
  void UpdateComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[16], uint32_t, int32_t size,
                                    const void* data, const int32_t[16], const int32_t offsets[16],
                                    const int32_t[16]) override {
    for (int32_t i = 0; i < count; ++i) updatedBuffers.push_back(buffers[i]);
    const auto* bytes = static_cast<const uint8_t*>(data);
    updatedData.assign(bytes, bytes + size);
    // Takes the last offset that is in use, which shows that the offsets array arrived whole. With
    // two buffers and offsets {0, 4} this is 4; with no buffers it is -1.
    lastOffset = count > 0 ? offsets[count - 1] : -1;
  }
  void GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) override {
    // Fills the output with the handle's own value, so reading buffer 7 must give bytes of 7. A
    // caller that did not wait would still see its zeroed array.
    std::memset(out, static_cast<int>(buffer), static_cast<size_t>(size));
  }
  int32_t GetTargetWidth() override { return 320; }
  int32_t GetTargetHeight() override { return 200; }

  // A plain counter raised on the thread that runs the commands. Read it only after FlushAndWait
  // or a fence wait.
  int colors = 0;
  // Atomic, unlike the counters around it.
  std::atomic<float> lastRed{0.0f};
  // Written on the render thread; read after a wait for it.
  std::vector<float> reds;
  std::vector<float> fogColors;
  std::vector<float> fogEnds;
  std::vector<float> alphaReferences;
  std::vector<float> programReds;
  std::vector<int32_t> programTextures;
  std::vector<uint8_t> programCode;
  std::vector<ComputeProgramHandle> destroyedPrograms;
  std::vector<ComputeProgramHandle> dispatched;
  std::vector<int32_t> dispatchGroups;
  std::vector<ComputeConstantBufferHandle> destroyedBuffers;
  std::vector<ComputeConstantBufferHandle> updatedBuffers;
  std::vector<uint8_t> updatedData;
  int32_t lastOffset = -1;
  int uploads = 0;
  uint64_t uploadChecksum = 0;
  int presentMilliseconds = 0;
  // Atomic because the pacing test reads it straight after BeginFrame, while a later present may
  // still be running on the render thread.
  std::atomic<int> presents{0};
  // Set by the test before the program is created. It is not cleared after use, since
  // SetResolvedGpuPrograms reads it again for each bind.
  ProgramTrace* traceNextProgram = nullptr;
};

class QueuedDeviceRenderThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing in the fixture deletes this object directly; TearDown only destroys the wrapper
    // around it. The tests keep the pointer to look at what arrived.
    real = ORRERY_NEW(CountingDevice, kLabelDeviceObjects);
    // The second argument asks for a render thread. The recording fixture further down passes its
    // parameter here to run without one as well.
    device = WrapInQueuedRenderDevice(real, true);
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    // The check is needed because googletest calls TearDown even when the assertion in SetUp has
    // failed.
    if (device != nullptr) device->Destroy(true);
    // Puts the threading mode back to direct, so the next test in the process does not start with
    // the one this test used.
    SetRenderThreadingMode(kThreadingDirect);
  }

  CountingDevice* real = nullptr;
  QueuedRenderDevice* device = nullptr;
};

TEST_F(QueuedDeviceRenderThread, ARecordIsHandedOutAtOnceAndItsRealHandleArrivesLater) {
  BlendStateDesc desc = {};
  desc.sourceBlend = 1;
  desc.colorWriteMask = 15;
  BlendStateHandle first = device->CreateBlendState(&desc);
  BlendStateHandle second = device->CreateBlendState(&desc);
  // One changed field is enough to make a different description, so the third call must yield a
  // new record and a second real object.
  desc.destinationBlend = 3;
  BlendStateHandle other = device->CreateBlendState(&desc);
  EXPECT_EQ(first, second) << "equal descriptions share one record";
  EXPECT_NE(first, other);
  device->SetBlendState(first, 0.5f);
  // Needed before anything on the real device or in the record is read: the state objects are
  // created there when the queued commands run, not when CreateBlendState returns.
  device->FlushAndWait();
  EXPECT_EQ(real->blendDescs.size(), 2u) << "one real object per distinct description";
  // The handle the caller holds is really a pointer to the client's record, so it can be cast
  // back. This holds only for handles that come from the queued device.
  const auto* record = reinterpret_cast<const StateObjectRecord<BlendStateDesc>*>(first);
  EXPECT_NE(record->realHandle, nullptr);
  EXPECT_EQ(real->blendReference, 0.5f);
}

// A shader destroyed while draws that bind its program are still queued:
// the program goes on the render thread, after those draws, not under them
// on the main thread (where the context's objects cannot be deleted either).
TEST_F(QueuedDeviceRenderThread, AVariantsProgramIsFreedOnTheRenderThreadAfterTheDrawsQueuedWithIt) {
  ProgramTrace trace;
  real->traceNextProgram = &trace;
  // The variant reaches its device through this global, so the queued device must be set before
  // GetProgram and still be set when the variant is deleted.
  SetRenderDevice(device);
  auto* variant = new ProgramVariant(LabeledString("program"), nullptr);
  GpuProgram* program = variant->GetProgram();
  ASSERT_NE(program, nullptr);
  // Runs whatever the creation queued before any draws are written, so only the three binds and
  // the delete are in play afterwards.
  device->FlushAndWait();
  GpuProgram* stages[kProgramStageCount] = {};
  void* blocks[kProgramStageCount] = {};
  stages[1] = program;
  for (int draw = 0; draw < 3; ++draw) device->SetResolvedGpuPrograms(stages, blocks);
  // The three binds may still be in the ring here. Freeing the program directly at this point
  // would stop the bind count before 3 and record this thread as the one that freed it.
  delete variant;
  device->FlushAndWait();
  // Cleared before TearDown destroys the device, so the global does not keep pointing at it.
  SetRenderDevice(nullptr);
  EXPECT_TRUE(trace.freed);
  EXPECT_EQ(trace.bindsBeforeFree, 3);
  EXPECT_NE(trace.freedOn, std::this_thread::get_id()) << "freed on the render thread";
}

TEST_F(QueuedDeviceRenderThread, AFenceReturnsOnlyAfterEverythingWrittenBeforeIt) {
  const float red[4] = {0.25f, 0, 0, 1};
  // Enough commands that the render thread is unlikely to have finished them by the time the fence
  // is written, which makes the wait below do real work.
  for (int i = 0; i < 5000; ++i) device->SetColor(red);
  const int32_t fence = device->InsertFence();
  // Fence ids of a new device start at 1, and GetNextFenceId then gives the id the next insert
  // will return, without using it up.
  EXPECT_EQ(fence, 1);
  EXPECT_EQ(device->GetNextFenceId(), 2);
  device->WaitForFence(fence);
  // Reading the plain counter is in order here only because the fence wait returned after the
  // render thread had run the colours; there is no FlushAndWait in this test.
  EXPECT_EQ(real->colors, 5000);
  EXPECT_GE(device->GetWorker()->GetExecutedFence(), fence);
}

TEST_F(QueuedDeviceRenderThread, AFenceNeverInsertedIsReportedAndNotWaitedFor) {
  const int32_t fence = device->InsertFence();
  const auto start = std::chrono::steady_clock::now();
  // With fence 1 inserted, this asks for fence 2, which no command in the stream will ever signal.
  // The wait has to notice that and return; the time limit below checks that it does.
  device->WaitForFence(fence + 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The fence that was inserted can still be waited for, so the refused wait has not upset the
  // fence state.
  device->WaitForFence(fence);
}

TEST_F(QueuedDeviceRenderThread, TheMainThreadRunsAtMostOneFrameAhead) {
  // Long enough that a BeginFrame which did not wait would return well before the present is
  // counted.
  real->presentMilliseconds = 40;
  device->BeginFrame();
  device->EndFrame();
  device->PresentFrame();
  // The next frame starts only once the render thread has presented this one.
  device->BeginFrame();
  EXPECT_EQ(real->presents.load(), 1);
  EXPECT_EQ(device->GetWorker()->GetLastPresentedFrame(), 1);
  device->EndFrame();
  // Two presents without a frame between: the second carries no signal, so
  // the next frame waits once and the waits stay paired.
  device->PresentFrame();
  device->PresentFrame();
  // Takes the signal of the first of the two presents, so at least two are done by now. The third
  // may still be sleeping, hence the check for at least 2 here and for exactly 3 after the flush.
  device->BeginFrame();
  device->EndFrame();
  EXPECT_GE(real->presents.load(), 2);
  device->FlushAndWait();
  EXPECT_EQ(real->presents.load(), 3);
}

TEST_F(QueuedDeviceRenderThread, NestedClaimsHandTheDeviceOverOnce) {
  // Lets the render thread finish its start-up work first, so the claim and return counts taken
  // next are steady.
  device->FlushAndWait();
  const int claimsBefore = real->claims;
  const int returnsBefore = real->returns;
  device->ClaimDeviceForThread();
  device->ClaimDeviceForThread();
  EXPECT_FALSE(device->IsQueuing());
  // While claimed, calls reach the real device on this thread at once.
  const float red[4] = {0.75f, 0, 0, 1};
  device->SetColor(red);
  // Checked without any flush: if the call had gone into the ring instead, nothing would guarantee
  // the value yet.
  EXPECT_EQ(real->lastRed.load(), 0.75f);
  device->ReturnDeviceFromThread();
  EXPECT_FALSE(device->IsQueuing()) << "the inner return does nothing";
  device->ReturnDeviceFromThread();
  EXPECT_TRUE(device->IsQueuing());
  // The last hand-over ends with the render thread taking the device back on its own time, so the
  // counts are compared only after this wait.
  device->FlushAndWait();
  // The render thread gave the context back once and took it again once;
  // the claiming thread took it and gave it back once.
  EXPECT_EQ(real->claims - claimsBefore, 2);
  EXPECT_EQ(real->returns - returnsBefore, 2);
}

// A claim taken while a recording is open would write its hand-over into the
// recording and wait for a render thread that never sees it: it is refused
// with a report, the recording goes on and the device stays queued.
TEST_F(QueuedDeviceRenderThread, AClaimDuringAnOpenRecordingIsRefusedAndNothingWaits) {
  device->FlushAndWait();
  const int claimsBefore = real->claims;
  const int returnsBefore = real->returns;
  // Mode 0 records without playing, so the colour below reaches the real device only through Play.
  ASSERT_TRUE(device->BeginStateCapture(0));
  device->ClaimDeviceForThread();
  EXPECT_EQ(device->GetRefusedCallCount(), 1);
  EXPECT_TRUE(device->IsQueuing());
  // The matching return finds no claim and does nothing either.
  device->ReturnDeviceFromThread();
  const float red[4] = {0.5f, 0, 0, 1};
  // Lands in the recording, not in the ring, which shows that the refused claim and the unmatched
  // return have left the recording open and usable.
  device->SetColor(red);
  StateCaptureRecord* recorded = nullptr;
  ASSERT_TRUE(device->EndRecording(&recorded));
  ASSERT_NE(recorded, nullptr);
  recorded->Play();
  device->FlushAndWait();
  EXPECT_EQ(real->colors, 1) << "the recording holds the colour and nothing of the refused claim";
  EXPECT_EQ(real->lastRed.load(), 0.5f);
  // The real device was not handed over in either direction, so the saved counts are still valid
  // as a base for the claim that follows.
  EXPECT_EQ(real->claims, claimsBefore);
  EXPECT_EQ(real->returns, returnsBefore);
  EXPECT_EQ(device->GetWorker()->GetUnknownCommandCount(), 0);
  recorded->Release();
  // After the recording a claim hands the device over as usual.
  device->ClaimDeviceForThread();
  EXPECT_FALSE(device->IsQueuing());
  // Halfway through a hand-over each count has moved by one: the render thread has returned the
  // device and this thread has claimed it. The return below brings both to 2.
  EXPECT_EQ(real->claims - claimsBefore, 1);
  EXPECT_EQ(real->returns - returnsBefore, 1);
  device->ReturnDeviceFromThread();
  EXPECT_TRUE(device->IsQueuing());
  device->FlushAndWait();
  EXPECT_EQ(real->claims - claimsBefore, 2);
  EXPECT_EQ(real->returns - returnsBefore, 2);
}

TEST_F(QueuedDeviceRenderThread, AnUploadLargerThanHalfTheRingTravelsInChunks) {
  // 5 MiB, which is exactly the 1024 by 1280 image at 4 bytes per pixel passed below: 1024 * 1280
  // * 4 = 5242880.
  std::vector<uint8_t> pixels(5u * 1024u * 1024u);
  // The i * 13 part alone repeats every 256 bytes. Adding i >> 12 shifts the pattern from one
  // 4096-byte block to the next, so a chunk taken from the neighbouring block changes the
  // checksum.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
  uint64_t expected = 0;
  // Must stay the same formula as in CountingDevice::LoadTexture2DData, or the two sums cannot be
  // compared.
  for (uint8_t byte : pixels) expected = expected * 31 + byte;
  // Twice, so that the second one cannot fit beside the first.
  for (int round = 0; round < 2; ++round) {
    device->LoadTexture2DData(7, 2, pixels.data(), static_cast<int32_t>(pixels.size()), 1024, 1280, 4, 1, 0, 0, 0, 0);
  }
  device->FlushAndWait();
  // One real call per upload: the chunks are put together again before the real device sees them.
  EXPECT_EQ(real->uploads, 2);
  EXPECT_EQ(real->uploadChecksum, expected);
}

TEST_F(QueuedDeviceRenderThread, AnUnknownCommandIsReportedAndTheNextOneRuns) {
  CommandWriter& out = device->GetWriter();
  // Writes an id that the worker does not know and no arguments after it. The next command
  // therefore follows directly, and the worker can carry on with the colour.
  out.Command(static_cast<RenderCommandId>(10002));
  const float red[4] = {0.5f, 0, 0, 1};
  device->SetColor(red);
  device->FlushAndWait();
  EXPECT_EQ(device->GetWorker()->GetUnknownCommandCount(), 1);
  EXPECT_EQ(real->colors, 1);
}

TEST_F(QueuedDeviceRenderThread, AVertexBufferRefusesANegativeIndexCount) {
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  device->FlushAndWait();
  // Taken after the wait, so that whatever the creation and the wait put into the ring lies before
  // this position and only the refused call could move it.
  const uint32_t position = device->GetCommandRing().GetWritePosition();
  const uint16_t indices[3] = {0, 1, 2};
  buffer->UpdateIndexData({indices, -3, 1});
  EXPECT_EQ(device->GetRefusedCallCount(), 1);
  // A refusal must come before the first write. A command left half written would make the worker
  // read its remaining bytes as the next command.
  EXPECT_EQ(device->GetCommandRing().GetWritePosition(), position);
  device->DeleteVertexBuffer(buffer);
  device->FlushAndWait();
}

struct HostileCall {
  // Becomes the last part of the test's name, where googletest accepts only letters, digits and
  // underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the list below must not capture anything.
  void (*call)(QueuedRenderDevice& device);
};

// The base fixture is not parameterised, so the parameter interface is added here; SetUp and
// TearDown are inherited unchanged.
class QueuedDeviceRenderThreadRefusals : public QueuedDeviceRenderThread,
                                         public ::testing::WithParamInterface<HostileCall> {};

TEST_P(QueuedDeviceRenderThreadRefusals, AreReportedOnceAndNeverWritten) {
  device->FlushAndWait();
  const uint32_t position = device->GetCommandRing().GetWritePosition();
  GetParam().call(*device);
  // Each test has a new device whose count starts at 0, so 1 means that the call was reported
  // exactly once.
  EXPECT_EQ(device->GetRefusedCallCount(), 1);
  EXPECT_EQ(device->GetCommandRing().GetWritePosition(), position) << "nothing of the call entered the ring";
  // The stream is still in step.
  const float red[4] = {1, 0, 0, 1};
  // An ordinary command after the refused one. If stray bytes had entered the ring, the worker
  // would either miss this colour or count an unknown command.
  device->SetColor(red);
  device->FlushAndWait();
  EXPECT_EQ(real->colors, 1);
  EXPECT_EQ(device->GetWorker()->GetUnknownCommandCount(), 0);
}

// A valid pointer for the calls below, so that they are refused for their sizes and not for
// missing data.
const uint8_t kSomeBytes[16] = {};

// Each case has one bad argument. INT32_MIN is among them because negating it overflows, so a
// check that flips the sign first would not catch it. The surface case passes a count that is too
// large, with an array that really has that many entries.
INSTANTIATE_TEST_SUITE_P(
    Calls, QueuedDeviceRenderThreadRefusals,
    ::testing::Values(
        HostileCall{"NegativeTextureSize",
                    [](QueuedRenderDevice& d) { d.LoadTexture2DData(3, 2, kSomeBytes, -16, 2, 2, 4, 1, 0, 0, 0, 0); }},
        HostileCall{"NegativeRegionSize",
                    [](QueuedRenderDevice& d) { d.UpdateTexture2DRegion(3, kSomeBytes, -1, 0, 0, 0, 1, 1, 4, 0); }},
        HostileCall{"NegativeCubeSize",
                    [](QueuedRenderDevice& d) { d.LoadCubeTextureData(3, kSomeBytes, INT32_MIN, 4, 1, 4, 1, 0, 0); }},
        HostileCall{"TooManyColourSurfaces",
                    [](QueuedRenderDevice& d) {
                      TargetSurfaceHandle surfaces[8] = {};
                      d.BindTargetSurfacesSimple(8, surfaces, nullptr, 0);
                    }}),
    [](const ::testing::TestParamInfo<HostileCall>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::queued_device_thread_test

namespace orrery::queued_device_thread_test {
namespace {

// --- Recorded command buffers ---

class QueuedRecordingRenderThread : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    real = ORRERY_NEW(CountingDevice, kLabelDeviceObjects);
    // The parameter decides whether a render thread exists, so each recording test must hold both
    // when another thread runs the commands and when none does.
    device = WrapInQueuedRenderDevice(real, GetParam());
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    if (device != nullptr) device->Destroy(true);
    SetRenderThreadingMode(kThreadingDirect);
  }
  // Records a single colour. Mode 0 only records; mode 1 also plays the recording once when it
  // ends. The caller gets a reference and must release it. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  StateCaptureRecord* RecordColor(float red, int32_t mode = 0) {
    EXPECT_TRUE(device->BeginStateCapture(mode));
    const float color[4] = {red, 0, 0, 1};
    device->SetColor(color);
    StateCaptureRecord* buffer = nullptr;
    EXPECT_TRUE(device->EndRecording(&buffer));
    return buffer;
  }

  CountingDevice* real = nullptr;
  QueuedRenderDevice* device = nullptr;
};

TEST_P(QueuedRecordingRenderThread, ARecordingRunsOnlyWhenPlayedAndAsOftenAsPlayed) {
  StateCaptureRecord* buffer = RecordColor(0.5f);
  ASSERT_NE(buffer, nullptr);
  device->FlushAndWait();
  EXPECT_EQ(real->colors, 0) << "recorded, not executed";
  // Two plays without a wait between them, so both can be pending at once and each must still run
  // the colour: the count goes from 0 to 2.
  buffer->Play();
  buffer->Play();
  device->FlushAndWait();
  EXPECT_EQ(real->colors, 2);
  EXPECT_EQ(real->lastRed.load(), 0.5f);
  buffer->Release();
  // Recorded with play-when-ended: executed once at the end of the recording.
  StateCaptureRecord* played = RecordColor(0.25f, 1);
  device->FlushAndWait();
  EXPECT_EQ(real->colors, 3);
  played->Release();
}

TEST_P(QueuedRecordingRenderThread, ARecordingPlayedInsideAnotherStaysAliveForEveryReplay) {
  // Cast to the concrete type because the test needs GetReferenceCount and inner's life is
  // followed to the end.
  auto* inner = static_cast<RecordedCommandBuffer*>(RecordColor(0.75f));
  ASSERT_NE(inner, nullptr);
  ASSERT_TRUE(device->BeginStateCapture(0));
  // Called while the outer recording is open, so it becomes part of that recording instead of
  // running now.
  inner->Play();
  const float blue[4] = {0.125f, 0, 1, 1};
  device->SetColor(blue);
  StateCaptureRecord* outer = nullptr;
  ASSERT_TRUE(device->EndRecording(&outer));
  // One reference belongs to the creator and one to the outer recording.
  EXPECT_EQ(inner->GetReferenceCount(), 2) << "the outer recording holds the inner one";
  inner->Release();  // the inner buffer's creator lets go
  // Three replays of two colours each make the six colours expected below. They work from the
  // outer recording's reference alone, since the creator's is already gone.
  for (int i = 0; i < 3; ++i) outer->Play();
  device->FlushAndWait();
  EXPECT_EQ(real->colors, 6) << "each replay runs the inner colour, then the outer one";
  // The outer colour was recorded after the inner one, so it must also be the last to arrive.
  EXPECT_EQ(real->lastRed.load(), 0.125f);
  EXPECT_EQ(inner->GetReferenceCount(), 1) << "replays took nothing away from the inner buffer";
  // Gives up the last reference the test knows of, so neither pointer is used after this.
  outer->Release();
}

TEST_P(QueuedRecordingRenderThread, ATextureUploadMakesARecordingThatIsNotKept) {
  const uint8_t pixels[16] = {1, 2, 3, 4};
  ASSERT_TRUE(device->BeginStateCapture(1));
  device->LoadTexture2DData(9, 2, pixels, 16, 2, 2, 4, 1, 0, 0, 0, 0);
  // Starts as a non-null dummy, so the null check below proves that EndRecording cleared it. It is
  // never dereferenced.
  StateCaptureRecord* buffer = reinterpret_cast<StateCaptureRecord*>(1);
  EXPECT_FALSE(device->EndRecording(&buffer));
  EXPECT_EQ(buffer, nullptr);
  device->FlushAndWait();
  EXPECT_EQ(real->uploads, 1) << "played once at the end all the same";
}

TEST_P(QueuedRecordingRenderThread, TheClientsFogModeFollowsAReplay) {
  ASSERT_TRUE(device->BeginStateCapture(0));
  // Recorded only, so the mode set by ConfigureFog below is still in force until Play.
  device->TurnOffFog();
  StateCaptureRecord* buffer = nullptr;
  ASSERT_TRUE(device->EndRecording(&buffer));
  FogDesc fog = {};
  fog.mode = 1;
  device->ConfigureFog(&fog);
  EXPECT_EQ(device->GetFogMode(), 1);
  buffer->Play();
  // No flush is needed: the mode is kept on the client side and changes inside Play, not when the
  // commands run.
  EXPECT_EQ(device->GetFogMode(), 0);
  buffer->Release();
}

// --- Property patches ---

// A vector whose value comes from one property as a whole.
ShaderValueVector FromProperty(int32_t id) {
  ShaderValueVector value = {};
  // The components name no property of their own and hold 0, so the result can come only from the
  // whole-vector property. A red of 0 in a test would mean that the property was not found.
  for (ShaderValueFloat& component : value.components) component = {0.0f, kNoPropertyId};
  value.vectorPropertyId = id;
  return value;
}

class QueuedRecordingPatches : public QueuedRecordingRenderThread {
 protected:
  void SetUp() override {
    QueuedRecordingRenderThread::SetUp();
    // The global sheet belongs to the process and outlives each test, so it is initialised only
    // once. Its values carry over too, and a test must set those it depends on.
    if (GetGlobalPropertySheet() == nullptr) InitializeShaderPropertyGlobals();
    global = GetGlobalPropertySheet();
    tint = MakePropertyNameId("queued_patch_tint");
    own = MakePropertyNameId("queued_patch_own");
    const float ownValue[4] = {0.5f, 0, 0, 1};
    // Only the material's own sheet holds this property, while tint is set only in the global one.
    // That difference decides whether a colour is recorded as a value or as a patch.
    sheet.SetVector(own, ownValue);
  }
  void SetGlobalRed(float red) {
    // Green is half of red so that the fog test, which looks at green, can tell which red it came
    // from.
    const float value[4] = {red, red * 0.5f, 0, 1};
    global->SetVector(tint, value);
  }
  // Records a colour read from a property, looked up with the material's sheet. When an inner
  // buffer is given it is played first, so on replay its colours come before this one. The caller
  // must release the result.
  StateCaptureRecord* RecordColorFrom(int32_t id, RecordedCommandBuffer* inner = nullptr) {
    EXPECT_TRUE(device->BeginStateCapture(0));
    if (inner != nullptr) inner->Play();
    const ShaderValueVector color = FromProperty(id);
    device->SetColorFromProperty(&color, &sheet);
    StateCaptureRecord* buffer = nullptr;
    EXPECT_TRUE(device->EndRecording(&buffer));
    return buffer;
  }

  MaterialPropertySheet* global = nullptr;
  MaterialPropertySheet sheet;
  int32_t tint = 0;
  int32_t own = 0;
};

TEST_P(QueuedRecordingPatches, EveryReplayCarriesTheGlobalValueOfItsMoment) {
  // The value at recording time. It must not show up in the result, which holds only the values
  // set just before each Play.
  SetGlobalRed(0.125f);
  auto* buffer = static_cast<RecordedCommandBuffer*>(RecordColorFrom(tint));
  ASSERT_NE(buffer, nullptr) << "a global value is patched, so the recording is kept";
  EXPECT_EQ(buffer->GetPatches().Get(kPatchVector).size(), 1u);
  // Both replays may wait in the ring at once; each runs with its own value.
  SetGlobalRed(0.25f);
  // The value is taken when Play is called, not when the commands run. Otherwise both replays
  // could end up with 0.75.
  buffer->Play();
  SetGlobalRed(0.75f);
  buffer->Play();
  device->FlushAndWait();
  EXPECT_EQ(real->reds, (std::vector<float>{0.25f, 0.75f}));
  buffer->Release();
}

TEST_P(QueuedRecordingPatches, AValueOfTheMaterialsOwnSheetIsRecordedOnceAndNotPatched) {
  auto* buffer = static_cast<RecordedCommandBuffer*>(RecordColorFrom(own));
  ASSERT_NE(buffer, nullptr);
  // With no patch, the replay below carries the 0.5 that was read while recording.
  EXPECT_TRUE(buffer->GetPatches().IsEmpty()) << "the material drops its recordings when its own sheet changes";
  buffer->Play();
  device->FlushAndWait();
  EXPECT_EQ(real->reds, (std::vector<float>{0.5f}));
  buffer->Release();
}

TEST_P(QueuedRecordingPatches, AGlobalValueMissingAtRecordingIsFoundAtReplay) {
  const int32_t later = MakePropertyNameId("queued_patch_set_later");
  auto* buffer = static_cast<RecordedCommandBuffer*>(RecordColorFrom(later));
  ASSERT_NE(buffer, nullptr);
  const float value[4] = {0.375f, 0, 0, 1};
  global->SetVector(later, value);
  // Looks the id up in the global sheet at this moment, so the value set on the line above is the
  // one that arrives.
  buffer->Play();
  device->FlushAndWait();
  EXPECT_EQ(real->reds, (std::vector<float>{0.375f}));
  buffer->Release();
}

TEST_P(QueuedRecordingPatches, AnInnerRecordingsValuesFollowEveryReplayOfTheOuterOne) {
  SetGlobalRed(0.125f);
  auto* inner = static_cast<RecordedCommandBuffer*>(RecordColorFrom(tint));
  ASSERT_NE(inner, nullptr);
  auto* outer = static_cast<RecordedCommandBuffer*>(RecordColorFrom(own, inner));
  ASSERT_NE(outer, nullptr);
  // The outer colour comes from the material's own sheet and adds no patch, so the single entry is
  // the one taken over from inner.
  EXPECT_EQ(outer->GetPatches().Get(kPatchVector).size(), 1u) << "the inner value became the outer's patch";
  inner->Release();
  SetGlobalRed(0.25f);
  outer->Play();
  SetGlobalRed(0.625f);
  outer->Play();
  device->FlushAndWait();
  // Each replay gives the inner colour with the global red of that moment and then the outer's
  // fixed 0.5: 0.25 and 0.5 for the first, 0.625 and 0.5 for the second.
  EXPECT_EQ(real->reds, (std::vector<float>{0.25f, 0.5f, 0.625f, 0.5f}));
  outer->Release();
}

TEST_P(QueuedRecordingPatches, FogAndAlphaReferenceFromGlobalValuesFollowAReplay) {
  const int32_t fogEnd = MakePropertyNameId("queued_patch_fog_end");
  const int32_t cutoff = MakePropertyNameId("queued_patch_cutoff");
  global->SetFloat(fogEnd, 10.0f);
  global->SetFloat(cutoff, 0.5f);
  SetGlobalRed(0.5f);
  ASSERT_TRUE(device->BeginStateCapture(0));
  // Start and density are constants without a property. End, colour and the alpha reference come
  // from the global sheet and are the values that must be patched.
  const ShaderValueFloat start = {1.0f, kNoPropertyId};
  const ShaderValueFloat end = {0.0f, fogEnd};
  const ShaderValueFloat density = {0.25f, kNoPropertyId};
  const ShaderValueVector color = FromProperty(tint);
  device->ConfigureFogFromProperties(1, &start, &end, &density, &color, &sheet);
  const ShaderValueFloat reference = {0.0f, cutoff};
  device->SetBlendStateFromProperties(nullptr, &reference, &sheet);
  StateCaptureRecord* buffer = nullptr;
  ASSERT_TRUE(device->EndRecording(&buffer));
  // Everything global changes between recording and replay: the end from 10 to 40, the reference
  // from 0.5 to 0.125, the red from 0.5 to 1. A replay with recorded values would give a green of
  // 0.25 instead of 0.5.
  global->SetFloat(fogEnd, 40.0f);
  global->SetFloat(cutoff, 0.125f);
  SetGlobalRed(1.0f);
  // Sets the client's mode to off outside the recording, so the mode of 1 seen after Play can come
  // only from the replay.
  device->TurnOffFog();
  buffer->Play();
  EXPECT_EQ(device->GetFogMode(), 1) << "the client's fog mode follows the replay";
  device->FlushAndWait();
  EXPECT_EQ(real->fogEnds, (std::vector<float>{40.0f}));
  EXPECT_EQ(real->fogColors, (std::vector<float>{0.5f})) << "green is half the global red";
  EXPECT_EQ(real->alphaReferences, (std::vector<float>{0.125f}));
  buffer->Release();
}

TEST_P(QueuedRecordingPatches, ProgramValuesAndTexturesFromTheGlobalSheetFollowEveryReplay) {
  const int32_t map = MakePropertyNameId("queued_patch_map");
  // Lives on the stack and is used by pointer, so the test must wait for the queued commands
  // before it ends.
  GpuProgram program;
  program.kind = kGpuProgramVertex;
  GpuProgramParamLayout* layout = program.GetParamLayout(0);
  // The two parameters must land where CountingDevice::SetResolvedGpuPrograms reads them: the
  // vector at the start of the block and the texture record 16 bytes in.
  layout->AddVectorParam("queued_patch_tint", 0, 4, -1);
  layout->AddTextureParam(map, 0, 0, 2);
  global->SetTextureFromDeviceId(map, 11, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);
  SetGlobalRed(0.125f);
  // Index 1 is the vertex stage, the one the counting device looks at; the other entries are null.
  GpuProgram* programs[kProgramStageCount] = {nullptr, &program};
  ASSERT_TRUE(device->BeginStateCapture(0));
  device->SetGpuPrograms(programs, &sheet);
  StateCaptureRecord* buffer = nullptr;
  ASSERT_TRUE(device->EndRecording(&buffer)) << "a texture bound in the global sheet is patched";
  SetGlobalRed(0.25f);
  global->SetTextureFromDeviceId(map, 12, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);
  buffer->Play();
  SetGlobalRed(0.5f);
  global->SetTextureFromDeviceId(map, 13, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);
  buffer->Play();
  device->FlushAndWait();
  // The red of 0.125 and the texture 11 that were current while recording do not appear. Each
  // replay carries the pair set just before it.
  EXPECT_EQ(real->programReds, (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(real->programTextures, (std::vector<int32_t>{12, 13}));
  buffer->Release();
}

TEST(PropertyPatchValues, AMatrixOfFewerThanSixteenFloatsReplaysAsTheIdentity) {
  if (GetGlobalPropertySheet() == nullptr) InitializeShaderPropertyGlobals();
  const int32_t short12 = MakePropertyNameId("queued_patch_short_matrix");
  const int32_t full = MakePropertyNameId("queued_patch_full_matrix");
  float values[16];
  // Starts at 2, so a first element of 1 cannot be a stored value and must come from the identity.
  for (int i = 0; i < 16; ++i) values[i] = static_cast<float>(i + 2);
  GetGlobalPropertySheet()->SetMatrix(short12, 12, values);
  GetGlobalPropertySheet()->SetMatrix(full, 16, values);
  PropertyPatchList patches;
  // A matrix value takes a 4-byte count and 16 floats, 4 + 64 = 68 bytes. The second patch
  // therefore points at byte 68, and both together need 136 bytes.
  patches.Add(kPatchMatrix, short12, 16, 0);
  patches.Add(kPatchMatrix, full, 16, 68);
  ASSERT_EQ(patches.ValueBytes(), 136u);
  uint8_t out[136];
  patches.WriteCurrentValues(out);
  int32_t count = 0;
  float first[16];
  std::memcpy(&count, out, 4);
  std::memcpy(first, out + 4, sizeof(first));
  // The count says 16 even though only 12 floats were stored, since the identity written in their
  // place is a whole matrix.
  EXPECT_EQ(count, 16);
  EXPECT_EQ(first[0], 1.0f);
  EXPECT_EQ(first[1], 0.0f);
  EXPECT_EQ(first[15], 1.0f);
  float second[16];
  // The second value starts at byte 68, so its floats begin after the count at 68 + 4 = 72.
  // Element 3 was set to 3 + 2 = 5.
  std::memcpy(second, out + 72, sizeof(second));
  EXPECT_EQ(second[3], 5.0f) << "a whole matrix replays as stored";
  // Stored where each patch points; a patch outside the bytes is skipped.
  uint8_t bytes[100] = {};
  EXPECT_TRUE(patches.StoreValues(out, 136, bytes, sizeof(bytes)));
  EXPECT_EQ(std::memcmp(bytes, out, 68), 0);
  EXPECT_EQ(bytes[68], 0) << "the second value would pass the end";
  // The list holds 136 bytes of values, so being given 68 is a mismatch and the whole call is
  // refused.
  EXPECT_FALSE(patches.StoreValues(out, 68, bytes, sizeof(bytes))) << "values of another list";
}

// --- Compute records ---

using QueuedCompute = QueuedRecordingRenderThread;

// The handle CountingDevice makes for a program of this many bytes; the base must match the one in
// CreateComputeProgram. RealBuffer does the same for constant buffers.
ComputeProgramHandle RealProgram(uintptr_t size) { return reinterpret_cast<ComputeProgramHandle>(0x5000 + size); }
ComputeConstantBufferHandle RealBuffer(uintptr_t size) {
  return reinterpret_cast<ComputeConstantBufferHandle>(0x9000 + size);
}

TEST_P(QueuedCompute, CallersHoldRecordsWhileTheRealDeviceSeesItsOwnHandles) {
  const uint8_t code[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ComputeProgramHandle program = nullptr;
  // The macro takes program by reference, so it is compared after the call has filled it in. The
  // return value and the output must be the same record.
  ASSERT_EQ(device->CreateComputeProgram(&program, code, 12), program);
  ASSERT_NE(program, nullptr);
  EXPECT_NE(program, RealProgram(12)) << "the caller holds the client's record";
  device->DispatchComputeProgram(program, 3, 1, 1);
  // A null program must be dropped: its group count of 4 does not appear among the dispatches
  // checked below.
  device->DispatchComputeProgram(nullptr, 4, 1, 1);

  const int32_t sizes[2] = {64, 32};
  ComputeConstantBufferHandle buffers[2] = {};
  device->CreateComputeConstantBuffers(2, sizes, buffers);
  ASSERT_NE(buffers[0], nullptr);
  ASSERT_NE(buffers[1], nullptr);
  const uint8_t values[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  const int32_t offsets[16] = {0, 4};
  const int32_t bind[16] = {0, 1};
  device->UpdateComputeConstantBuffers(2, buffers, 3u, 8, values, sizes, offsets, bind);
  // The handles are cleared for the caller at once, while the update before it may still be
  // queued. The real device must still see the update first and then the destruction, both with
  // its own handles.
  device->DestroyComputeConstantBuffers(2, buffers);
  EXPECT_EQ(buffers[0], nullptr);
  EXPECT_EQ(buffers[1], nullptr);
  device->DestroyComputeProgram(&program);
  EXPECT_EQ(program, nullptr) << "the caller's handle is cleared";

  uint8_t read[6] = {};
  // Checked without a flush. The call has to wait until the result is there, as it writes into the
  // caller's array.
  device->GetStructuredBufferData(7, read, 6);
  EXPECT_EQ(read[5], 7) << "a read-back waits for the render thread";
  device->FlushAndWait();
  EXPECT_EQ(real->programCode, std::vector<uint8_t>(code, code + 12));
  EXPECT_EQ(real->dispatched, std::vector<ComputeProgramHandle>{RealProgram(12)}) << "no program, no dispatch";
  EXPECT_EQ(real->dispatchGroups, std::vector<int32_t>{3});
  // The order follows the caller's array, and the sizes 64 and 32 show up in the handles, so each
  // record has led to its own real buffer.
  EXPECT_EQ(real->updatedBuffers, (std::vector<ComputeConstantBufferHandle>{RealBuffer(64), RealBuffer(32)}));
  EXPECT_EQ(real->updatedData, std::vector<uint8_t>(values, values + 8));
  EXPECT_EQ(real->lastOffset, 4);
  EXPECT_EQ(real->destroyedBuffers, (std::vector<ComputeConstantBufferHandle>{RealBuffer(64), RealBuffer(32)}));
  EXPECT_EQ(real->destroyedPrograms, std::vector<ComputeProgramHandle>{RealProgram(12)});
}

TEST_P(QueuedCompute, ARecordingThatCreatesAProgramIsNotKeptButRunsOnce) {
  const uint8_t code[4] = {1, 2, 3, 4};
  ASSERT_TRUE(device->BeginStateCapture(1));
  ComputeProgramHandle program = nullptr;
  device->CreateComputeProgram(&program, code, 4);
  // Uses the program inside the recording that creates it. The real handle does not exist yet, so
  // it can be found only when the commands run.
  device->DispatchComputeProgram(program, 2, 1, 1);
  StateCaptureRecord* buffer = reinterpret_cast<StateCaptureRecord*>(1);
  EXPECT_FALSE(device->EndRecording(&buffer));
  EXPECT_EQ(buffer, nullptr);
  // Comes after the recording has ended and run, so the real device sees creation, dispatch and
  // destruction in that order.
  device->DestroyComputeProgram(&program);
  device->FlushAndWait();
  EXPECT_EQ(real->dispatched, std::vector<ComputeProgramHandle>{RealProgram(4)});
  EXPECT_EQ(real->destroyedPrograms, std::vector<ComputeProgramHandle>{RealProgram(4)});
}

TEST_P(QueuedCompute, CountsPastTheSixteenSlotsAreRefusedAndNothingIsWritten) {
  const int32_t sizes[17] = {};
  ComputeConstantBufferHandle buffers[17];
  // Filled with a non-null dummy, so the null found afterwards shows that a refused call clears
  // the caller's handles.
  for (auto& buffer : buffers) buffer = reinterpret_cast<ComputeConstantBufferHandle>(1);
  device->CreateComputeConstantBuffers(17, sizes, buffers);
  EXPECT_EQ(buffers[0], nullptr);
  EXPECT_EQ(device->GetRefusedCallCount(), 1);
  ComputeProgramHandle program = nullptr;
  // The size is negative and there is no code to read. The caller gets null back, and the refusal
  // count goes from 1 to 2.
  EXPECT_EQ(device->CreateComputeProgram(&program, nullptr, -4), nullptr);
  EXPECT_EQ(device->GetRefusedCallCount(), 2);
  device->FlushAndWait();
  EXPECT_TRUE(real->programCode.empty());
}

// QueuedCompute is another name for the recording fixture, but googletest matches instantiations
// by suite name, so it needs its own. The same goes for the derived patch fixture below.
INSTANTIATE_TEST_SUITE_P(Modes, QueuedCompute, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithRenderThread" : "WithoutRenderThread");
                         });

INSTANTIATE_TEST_SUITE_P(Modes, QueuedRecordingPatches, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithRenderThread" : "WithoutRenderThread");
                         });

INSTANTIATE_TEST_SUITE_P(Modes, QueuedRecordingRenderThread, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithRenderThread" : "WithoutRenderThread");
                         });

}  // namespace
}  // namespace orrery::queued_device_thread_test
