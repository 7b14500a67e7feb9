// The queued device's less travelled paths, with its render thread over a
// recording device: shutting down with commands behind the quit, device
// loss and reset, the edge cases of its vertex buffers and dynamic chunks,
// and the checks of target binding and texture-stage programs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "gfx/gl/queue/RenderCommandStream.h"
#include "gfx/gl/queue/RenderCommandWorker.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/TextureCombinerStage.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::queued_device_paths_test {
namespace {

// What the real side saw. Lives outside the device, which the worker
// destroys with the queue.
struct Tally {
  // SetColor and Event take this lock. The buffer counts, stream bytes and thread ids are written
  // without it, so a test reads those after FlushAndWait or FinishRendering has let the render
  // thread catch up.
  std::mutex lock;
  std::vector<float> reds;
  std::vector<std::string> events;
  // Per stream: the bytes the last upload wrote and how many uploads came.
  std::vector<uint8_t> streamBytes[kVertexStreamCount];
  int streamUploads[kVertexStreamCount] = {};
  std::vector<int> streamModes;
  int vertexUploads = 0;
  int dynamicChunks = 0;
  int dynamicDraws = 0;
  // A default-constructed id means that the matching call has not reached the real device. The
  // tests compare against it before asking which thread made the call.
  std::thread::id lossThread;
  std::thread::id finishThread;
  // Atomic because the test thread clears it to stage a loss while HandleDeviceLoss sets it again
  // from the render thread.
  std::atomic<bool> valid{true};

  void Event(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(text);
  }
};

// A real buffer that keeps each stream's bytes as the render thread writes
// them through a mapping.
class ProbeBuffer final : public GpuVertexBuffer {
 public:
  explicit ProbeBuffer(Tally& tally) : tally_(tally) {}
  // Takes the layout and vertex count but not the bytes: every stream starts as zeros. Whatever
  // later shows up in streamBytes was therefore written through a mapping and did not come from
  // this upload.
  void UpdateVertexData(const VertexBufferData& data) override {
    layout_ = data.layout;
    vertexCount_ = data.vertexCount;
    for (int32_t s = 0; s < kVertexStreamCount; ++s) {
      // The size is exact per stream, which the tests rely on: 6 vertices give 72 bytes at stride
      // 12 and 24 bytes at stride 4.
      storage_[s].assign(VertexStreamByteSize(layout_.streams[s], vertexCount_), 0);
    }
    ++tally_.vertexUploads;
  }
  void UpdateIndexData(const IndexBufferData&) override {}
  void DrawIndexed(const VertexBatchLayout&, uint32_t, int32_t, PrimitiveTopology, int32_t, int32_t) override {}
  void DrawCustomIndexed(const VertexBatchLayout&, const uint16_t*, int32_t, PrimitiveTopology, uint32_t, uint32_t,
                         int32_t) override {}
  void RecreateAfterContextLoss() override {}
  // Hands out the buffer's own storage, so the pointer holds until the next UpdateVertexData
  // reassigns it. A stream with no bytes, as before the first upload, cannot be mapped.
  bool MapStream(VertexStreamMapping& mapping, int32_t stream) override {
    if (storage_[stream].empty()) return false;
    mapping.data = storage_[stream].data();
    mapping.channelMask = layout_.streams[stream].channelMask;
    mapping.stride = layout_.streams[stream].stride;
    mapping.vertexCount = vertexCount_;
    return true;
  }
  // The writer is done with the mapping at this point, so the whole stream is copied to the tally
  // here and counted as one upload.
  void UnmapStream(int32_t stream) override {
    tally_.streamBytes[stream] = storage_[stream];
    ++tally_.streamUploads[stream];
  }
  void SetStreamMode(int32_t stream, uint8_t mode) override {
    // The base still gets the mode, so its own record of it stays in step with what is logged
    // below.
    GpuVertexBuffer::SetStreamMode(stream, mode);
    // Packs both values into one number, so mode m on stream 1 is logged as 10 + m. This stays
    // unambiguous while modes are below 10.
    tally_.streamModes.push_back(stream * 10 + mode);
  }

 private:
  Tally& tally_;
  VertexChannelLayout layout_ = {};
  uint32_t vertexCount_ = 0;
  std::vector<uint8_t> storage_[kVertexStreamCount];
};

// Lends scratch memory for a chunk and counts the releases and draws that arrive, without looking
// at what was written. It belongs to the device as a member, so no one deletes it separately.
class ProbeDynamicBuffer final : public DynamicVertexBufferBase {
 public:
  explicit ProbeDynamicBuffer(Tally& tally) : tally_(tally) {}
  bool GetChunk(uint32_t, int32_t vertexCount, int32_t indexCount, int32_t, void** vertices,
                uint16_t** indices) override {
    // Reserves 64 bytes a vertex whatever the first argument says, so 3 vertices get 192 bytes. A
    // count of zero or less still reserves one element, which keeps the returned pointers
    // non-null. The resize may move the memory, so pointers from an earlier chunk must not be used
    // afterwards.
    vertices_.resize(static_cast<size_t>(vertexCount > 0 ? vertexCount : 1) * 64);
    indices_.resize(static_cast<size_t>(indexCount > 0 ? indexCount : 1));
    if (vertices != nullptr) *vertices = vertices_.data();
    if (indices != nullptr) *indices = indices_.data();
    return true;
  }
  void ReleaseChunk(int32_t, int32_t) override { ++tally_.dynamicChunks; }
  void DrawChunk(const VertexBatchLayout&) override { ++tally_.dynamicDraws; }
  void RecreateAfterContextLoss() override {}

 private:
  Tally& tally_;
  std::vector<uint8_t> vertices_;
  std::vector<uint16_t> indices_;
};

// The real device under the queue. It writes to a tally it does not own, so the tally must outlive
// it; the fixture ensures this by destroying the device in TearDown, before its members go.
class TallyDevice final : public testing::RecordingRenderDevice {
 public:
  explicit TallyDevice(Tally& tally) : tally_(tally), dynamic_(tally) {}
  void SetColor(const float color[4]) override {
    std::lock_guard<std::mutex> guard(tally_.lock);
    // Red alone identifies a call, so the tests tell commands apart by giving each a different
    // red.
    tally_.reds.push_back(color[0]);
  }
  // Allocated with plain new and released with plain delete in DeleteVertexBuffer; the two must
  // stay a pair.
  GpuVertexBuffer* CreateVertexBuffer() override { return new ProbeBuffer(tally_); }
  void DeleteVertexBuffer(GpuVertexBuffer* buffer) override { delete buffer; }
  DynamicVertexBufferBase* GetDynamicVertexBuffer() override { return &dynamic_; }
  void BeginFrame() override {
    tally_.Event("BeginFrame");
    // This override stands in for the base's BeginFrame, so it has to keep the inside-frame flag
    // itself; EndFrame clears it in the same way.
    SetInsideFrame(true);
  }
  void EndFrame() override {
    tally_.Event("EndFrame");
    SetInsideFrame(false);
  }
  bool IsDeviceValid() override { return tally_.valid.load(); }
  bool HandleDeviceLoss() override {
    tally_.lossThread = std::this_thread::get_id();
    tally_.Event("HandleDeviceLoss");
    // Recovery succeeds at the first attempt, and the device reports itself valid again from here
    // on.
    tally_.valid = true;
    return true;
  }
  void FinishRendering() override {
    tally_.finishThread = std::this_thread::get_id();
    tally_.Event("FinishRendering");
  }
  // This size and the height below are what the queued device should report while no colour
  // surface is bound. They differ from every surface size used in the tests, so the source of a
  // reported size is clear.
  int32_t GetTargetWidth() override { return 320; }
  int32_t GetTargetHeight() override { return 200; }

 private:
  Tally& tally_;
  ProbeDynamicBuffer dynamic_;
};

// Reports raised while a capture lives.
std::mutex gReportLock;
// Null while no capture lives, which makes the listener drop what it hears. Read and written under
// gReportLock, since a report may be raised on a thread other than the test's.
std::vector<std::string>* gReports = nullptr;

void ListenForReports(LogMessageKind kind, const char* format, va_list arguments) {
  if (kind != kLogKindError) return;
  // Longer reports are cut to 511 characters, so CountWith can find text only within that length.
  char text[512];
  va_list copy;
  // Formatting uses up an argument list. Working on a copy leaves the caller's list usable after
  // this listener returns.
  va_copy(copy, arguments);
  std::vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  std::lock_guard<std::mutex> guard(gReportLock);
  if (gReports != nullptr) gReports->push_back(text);
}

// Collects error reports for as long as it lives. Only one may live at a time: there is a single
// gReports pointer, and the destructor sets it to null rather than back to an earlier capture.
class ReportCapture {
 public:
  ReportCapture() {
    // The static initialiser runs once per process, so later captures do not add the listener
    // again. It stays registered between captures and is silenced by the null gReports.
    static const bool added = [] {
      AddLogListener(&ListenForReports);
      return true;
    }();
    (void)added;
    std::lock_guard<std::mutex> guard(gReportLock);
    gReports = &reports_;
  }
  ~ReportCapture() {
    std::lock_guard<std::mutex> guard(gReportLock);
    gReports = nullptr;
  }
  size_t CountWith(const std::string& text) {
    std::lock_guard<std::mutex> guard(gReportLock);
    size_t n = 0;
    // A report counts once however often the text occurs in it.
    for (const std::string& report : reports_) n += report.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::vector<std::string> reports_;
};

class QueuedDevicePaths : public ::testing::Test {
 protected:
  // After the wrapping, the real device belongs to the queue. The fixture keeps the pointer for
  // reaching it but never destroys it directly.
  void SetUp() override {
    real = ORRERY_NEW(TallyDevice, kLabelDeviceObjects, tally);
    device = WrapInQueuedRenderDevice(real, true);
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    // A test that shuts the device down itself sets the pointer to null, which prevents a second
    // Destroy here. The threading mode is process-wide, so it goes back to direct for the tests
    // that follow.
    if (device != nullptr) device->Destroy(true);
    SetRenderThreadingMode(kThreadingDirect);
  }
  // Returns a copy made under the lock, so the caller can compare it while the render thread goes
  // on adding events.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(tally.lock);
    return tally.events;
  }

  Tally tally;
  TallyDevice* real = nullptr;
  QueuedRenderDevice* device = nullptr;
};

void Red(QueuedRenderDevice& device, float red) {
  const float color[4] = {red, 0, 0, 1};
  device.SetColor(color);
}

// --- Shutdown ---

// Everything written before the quit runs; what sits behind it in the ring
// never does, and the shutdown still returns.
TEST_F(QueuedDevicePaths, ShutdownRunsWhatCameBeforeTheQuitAndNothingBehindIt) {
  Red(*device, 0.1f);
  Red(*device, 0.2f);
  CommandWriter& out = device->GetWriter();
  // The quit is written straight into the command stream, ahead of the one Destroy brings about.
  // That places the next two colours behind a quit.
  out.Command(kCmdQuit);
  Red(*device, 0.7f);
  Red(*device, 0.8f);
  out.Commit();
  device->Destroy(true);
  // Keeps TearDown from destroying the device again.
  device = nullptr;
  std::lock_guard<std::mutex> guard(tally.lock);
  // 0.7 and 0.8 must be missing. The exact comparisons below hold because the floats travel
  // through the ring without any arithmetic.
  ASSERT_EQ(tally.reds.size(), 2u);
  EXPECT_EQ(tally.reds[0], 0.1f);
  EXPECT_EQ(tally.reds[1], 0.2f);
}

// --- Device loss and reset ---

VertexBufferData TwoStreamData(std::vector<uint8_t>& bytes, uint32_t vertexCount) {
  // Stream 0: positions (12 bytes); stream 1: colours (4 bytes), each at a
  // 16-byte aligned offset.
  VertexBufferData data = {};
  data.vertexCount = vertexCount;
  data.layout.channels[0].stream = 0;
  data.layout.channels[0].offset = 0;
  data.layout.channels[0].format = 0;
  data.layout.channels[0].dimension = 3;
  // The channel's index is also its bit in the stream's mask: channel 2 here goes with 1u << 2
  // below, just as channel 0 goes with 1u << 0.
  data.layout.channels[2].stream = 1;
  data.layout.channels[2].offset = 0;
  data.layout.channels[2].format = 2;
  data.layout.channels[2].dimension = 4;
  data.layout.streams[0].channelMask = 1u << 0;
  data.layout.streams[0].offset = 0;
  data.layout.streams[0].stride = 12;
  // Rounds the end of the positions up to a multiple of 16. With 5 vertices, 60 bytes become 64
  // and the whole block is 64 + 20 = 84 bytes; with 6, 72 become 80 and the block is 104.
  const uint32_t first = (12u * vertexCount + 15u) & ~15u;
  data.layout.streams[1].channelMask = 1u << 2;
  data.layout.streams[1].offset = first;
  data.layout.streams[1].stride = 4;
  bytes.assign(first + 4u * vertexCount, 0);
  // Gives 1, 8, 15 and so on, wrapping at 256. As 7 is odd, no value repeats within 256 bytes, so
  // misplaced bytes would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  // The result points into the caller's vector, which must outlive its use. Another call with the
  // same vector overwrites the bytes that the earlier result points to.
  data.data = bytes.data();
  data.dataSize = static_cast<uint32_t>(bytes.size());
  return data;
}

TEST_F(QueuedDevicePaths, ADeviceLossIsHandledOnTheRenderThreadAndTheOpenFrameStartsAgain) {
  GpuVertexBuffer* dynamicBuffer = device->CreateVertexBuffer();
  GpuVertexBuffer* staticBuffer = device->CreateVertexBuffer();
  // One dynamic stream is enough to make a buffer lose its contents; the other buffer keeps its
  // default modes as the contrast.
  dynamicBuffer->SetStreamMode(1, kStreamDynamic);
  std::vector<uint8_t> bytes;
  dynamicBuffer->UpdateVertexData(TwoStreamData(bytes, 5));
  staticBuffer->UpdateVertexData(TwoStreamData(bytes, 5));
  device->BeginFrame();
  // Lets the render thread run BeginFrame and go idle, so the unlocked tally can be read and the
  // loss is staged with nothing in flight.
  device->FlushAndWait();
  EXPECT_TRUE(device->HandleDeviceLoss()) << "a valid device has nothing to recover";
  EXPECT_FALSE(dynamicBuffer->IsLost());
  // The real device's HandleDeviceLoss was not called at all: the queue answered for a valid
  // device itself.
  EXPECT_EQ(tally.lossThread, std::thread::id());

  tally.valid = false;
  EXPECT_TRUE(device->HandleDeviceLoss());
  EXPECT_TRUE(device->IsInsideFrame()) << "the frame that was open is open again";
  // The reopened frame's BeginFrame may still be waiting in the ring when HandleDeviceLoss
  // returns, so the events are read only after this wait.
  device->FlushAndWait();
  EXPECT_NE(tally.lossThread, std::thread::id());
  EXPECT_NE(tally.lossThread, std::this_thread::get_id()) << "the real device recovers on its own thread";
  const std::vector<std::string> events = Events();
  // The open frame is closed before the recovery and begun again after it; recovering with the
  // frame still open would give a different order.
  const std::vector<std::string> expected = {"BeginFrame", "EndFrame", "HandleDeviceLoss", "BeginFrame"};
  EXPECT_EQ(events, expected);
  // Only the buffer with a dynamic stream lost its contents, and it stays
  // lost until its owner uploads again.
  EXPECT_TRUE(dynamicBuffer->IsLost());
  EXPECT_FALSE(staticBuffer->IsLost());
  EXPECT_TRUE(dynamicBuffer->IsLost());
  dynamicBuffer->UpdateVertexData(TwoStreamData(bytes, 5));
  EXPECT_FALSE(dynamicBuffer->IsLost());
  device->EndFrame();
  device->DeleteVertexBuffer(dynamicBuffer);
  device->DeleteVertexBuffer(staticBuffer);
  device->FlushAndWait();
}

TEST_F(QueuedDevicePaths, FinishingRenderingWaitsForTheRenderThreadAndMarksDynamicBuffersLost) {
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->SetStreamMode(0, kStreamDynamic);
  std::vector<uint8_t> bytes;
  buffer->UpdateVertexData(TwoStreamData(bytes, 3));
  // Builds up a backlog, so that a FinishRendering that returned early would be likely to show
  // fewer than 100 colours.
  for (int i = 0; i < 100; ++i) Red(*device, 0.5f);
  // No FlushAndWait comes before the checks, because the wait under test is the one inside this
  // call.
  device->FinishRendering();
  {
    std::lock_guard<std::mutex> guard(tally.lock);
    EXPECT_EQ(tally.reds.size(), 100u) << "everything queued before has run";
  }
  EXPECT_NE(tally.finishThread, std::thread::id());
  EXPECT_NE(tally.finishThread, std::this_thread::get_id());
  EXPECT_TRUE(buffer->IsLost());
  device->DeleteVertexBuffer(buffer);
  device->FlushAndWait();
}

// --- Vertex buffers and dynamic chunks ---

TEST_F(QueuedDevicePaths, UnmappingStreamOneShipsOnlyItsBytesAndClearsOnlyItsMappedFlag) {
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  // Both streams become mappable before the upload, and both are mapped below, so that unmapping
  // one can be seen to leave the other alone.
  buffer->SetStreamMode(0, kStreamMappable);
  buffer->SetStreamMode(1, kStreamMappable);
  std::vector<uint8_t> bytes;
  const VertexBufferData data = TwoStreamData(bytes, 6);
  buffer->UpdateVertexData(data);
  VertexStreamMapping positions = {};
  VertexStreamMapping colours = {};
  ASSERT_TRUE(buffer->MapStream(positions, 0));
  ASSERT_TRUE(buffer->MapStream(colours, 1));
  ASSERT_EQ(colours.stride, 4u);
  ASSERT_EQ(colours.vertexCount, 6u);
  // Fills 4 * 6 = 24 bytes with 200 to 223, all of which fit a byte and none of which is the zero
  // that ProbeBuffer starts with.
  for (uint32_t i = 0; i < colours.stride * colours.vertexCount; ++i) colours.data[i] = static_cast<uint8_t>(200 + i);
  buffer->UnmapStream(1);
  EXPECT_TRUE(buffer->IsStreamMapped(0));
  EXPECT_FALSE(buffer->IsStreamMapped(1));
  device->FlushAndWait();
  // Stream 0 is still mapped, so none of its bytes may have been sent yet.
  EXPECT_EQ(tally.streamUploads[0], 0);
  ASSERT_EQ(tally.streamUploads[1], 1);
  ASSERT_EQ(tally.streamBytes[1].size(), 24u);
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(tally.streamBytes[1][i], static_cast<uint8_t>(200 + i)) << i;
  // A second unmap of the same stream has nothing to ship.
  buffer->UnmapStream(1);
  buffer->UnmapStream(0);
  device->FlushAndWait();
  EXPECT_EQ(tally.streamUploads[1], 1);
  EXPECT_EQ(tally.streamUploads[0], 1);
  // 6 vertices at stride 12.
  EXPECT_EQ(tally.streamBytes[0].size(), 72u);
  device->DeleteVertexBuffer(buffer);
  device->FlushAndWait();
}

TEST_F(QueuedDevicePaths, ARedundantStreamModeChangeSendsNothing) {
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  device->FlushAndWait();
  buffer->SetStreamMode(1, kStreamDynamic);
  device->FlushAndWait();
  // Any command written to the ring moves this position, so an unchanged value proves that nothing
  // was sent. It is taken after a flush, with the creation and first mode change already through.
  const uint32_t position = device->GetCommandRing().GetWritePosition();
  buffer->SetStreamMode(1, kStreamDynamic);
  EXPECT_EQ(device->GetCommandRing().GetWritePosition(), position);
  buffer->SetStreamMode(0, kStreamStatic);  // the mode a new stream already has
  EXPECT_EQ(device->GetCommandRing().GetWritePosition(), position);
  device->FlushAndWait();
  // One entry for three calls: just the first change, on stream 1, reached the real buffer.
  const std::vector<int> expected = {1 * 10 + kStreamDynamic};
  EXPECT_EQ(tally.streamModes, expected);
  device->DeleteVertexBuffer(buffer);
  device->FlushAndWait();
}

// A way to end a chunk with nothing to draw. The two counts are those passed to ReleaseChunk, not
// those asked for, and the name becomes the test's suffix.
struct EmptyChunk {
  const char* name;
  int32_t kind;
  int32_t vertices;
  int32_t indices;
};

class QueuedDeviceEmptyChunks : public QueuedDevicePaths, public ::testing::WithParamInterface<EmptyChunk> {};

// A chunk released with nothing to draw sends nothing, and neither does the
// draw that follows it.
TEST_P(QueuedDeviceEmptyChunks, SendNothingAndDrawNothing) {
  DynamicVertexBufferBase* chunks = device->GetDynamicVertexBuffer();
  ASSERT_NE(chunks, nullptr);
  device->FlushAndWait();
  const uint32_t position = device->GetCommandRing().GetWritePosition();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  // Each case asks for the same 8 vertices and 12 indices and differs in the kind and in what it
  // releases. An indexed kind counts as empty when either released count is zero, as with 0
  // vertices and 6 indices or 8 vertices and none.
  ASSERT_TRUE(chunks->GetChunk(1u, 8, 12, GetParam().kind, &vertices, &indices));
  chunks->ReleaseChunk(GetParam().vertices, GetParam().indices);
  VertexBatchLayout layout = {};
  // Drawing after an empty release must not fall back on an earlier chunk or send a draw of zero
  // elements.
  chunks->DrawChunk(layout);
  EXPECT_EQ(device->GetCommandRing().GetWritePosition(), position);
  device->FlushAndWait();
  EXPECT_EQ(tally.dynamicChunks, 0);
  EXPECT_EQ(tally.dynamicDraws, 0);
  // A chunk with something in it still goes through.
  ASSERT_TRUE(chunks->GetChunk(1u, 3, 3, kDynamicIndexedTriangles, &vertices, &indices));
  // A single triangle over the three vertices, to show that the empty chunk has not left the
  // buffer refusing later ones.
  indices[0] = 0;
  indices[1] = 1;
  indices[2] = 2;
  chunks->ReleaseChunk(3, 3);
  chunks->DrawChunk(layout);
  device->FlushAndWait();
  EXPECT_EQ(tally.dynamicDraws, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, QueuedDeviceEmptyChunks,
    ::testing::Values(EmptyChunk{"NoVertices", kDynamicTriangleStrip, 0, 0},
                      EmptyChunk{"NoVerticesButIndices", kDynamicIndexedTriangles, 0, 6},
                      EmptyChunk{"IndicesAskedForButNoneWritten", kDynamicIndexedTriangles, 8, 0},
                      EmptyChunk{"IndexedStripWithoutIndices", kDynamicIndexedTriangleStrip, 4, 0}),
    [](const ::testing::TestParamInfo<EmptyChunk>& info) { return std::string(info.param.name); });

// --- Target binding and texture-stage programs ---

TEST_F(QueuedDevicePaths, BindingSurfacesOfDifferentSizesIsReportedAndTheColourSizeIsTheTarget) {
  ReportCapture reports;
  TargetSurfaceHandle colour = nullptr;
  TargetSurfaceHandle depth = nullptr;
  TargetSurfaceHandle matchingDepth = nullptr;
  device->CreateColorTargetSurface(&colour, 11, 256, 128, 1, 2, 0, 0);
  device->CreateDepthTargetSurface(&depth, 12, 512, 512, 1, 0);
  device->CreateDepthTargetSurface(&matchingDepth, 13, 256, 128, 1, 0);
  ASSERT_NE(colour, nullptr);
  // Nothing is bound yet, so the size comes from the real device.
  EXPECT_EQ(device->GetTargetWidth(), 320);
  EXPECT_EQ(device->GetTargetHeight(), 200);
  device->BindTargetSurfaces(1, &colour, depth, 0, 0);
  EXPECT_EQ(reports.CountWith("different sizes"), 1u);
  // The 512 x 512 depth surface has no say in the size, and the mismatch is reported without
  // stopping the bind.
  EXPECT_EQ(device->GetTargetWidth(), 256);
  EXPECT_EQ(device->GetTargetHeight(), 128);
  // No colour surface: the screen's size again.
  device->BindTargetSurfaces(0, nullptr, nullptr, 0, 0);
  EXPECT_EQ(device->GetTargetWidth(), 320);
  EXPECT_EQ(device->GetTargetHeight(), 200);
  // Matching sizes bind without a report, through either entry.
  device->BindTargetSurfacesSimple(1, &colour, matchingDepth, 0);
  EXPECT_EQ(device->GetTargetWidth(), 256);
  // The count is still the one from the mismatched bind, so neither the unbinding nor the matching
  // bind added a report.
  EXPECT_EQ(reports.CountWith("different sizes"), 1u);
  device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  EXPECT_EQ(device->GetTargetWidth(), 320);
  device->DestroyTargetSurface(&colour);
  device->DestroyTargetSurface(&depth);
  device->DestroyTargetSurface(&matchingDepth);
  EXPECT_EQ(colour, nullptr);
  EXPECT_EQ(depth, nullptr);
  device->FlushAndWait();
}

TEST_F(QueuedDevicePaths, AProgramWithMoreStagesThanTextureUnitsIsRefusedBeforeAnythingIsWritten) {
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // The capabilities are shared by the whole process, so the old value is kept and put back at the
  // end. The checks in between are EXPECTs, which do not return early and skip that.
  const int32_t units = caps.maxTextureUnits;
  caps.maxTextureUnits = 2;
  std::vector<TextureCombinerStage> stages(3);
  std::memset(static_cast<void*>(stages.data()), 0, sizeof(TextureCombinerStage) * stages.size());
  device->FlushAndWait();
  const uint32_t position = device->GetCommandRing().GetWritePosition();
  // Starts as a non-null dummy, so the check below can tell a handle that was cleared from one
  // left untouched. It is never dereferenced.
  TextureCombinerHandle handle = reinterpret_cast<TextureCombinerHandle>(uintptr_t{1});
  EXPECT_EQ(device->CreateTextureCombiners(&handle, 3, stages.data(), nullptr, false, false), nullptr);
  EXPECT_EQ(handle, nullptr);
  // The refusal happens on the calling thread: 3 stages against 2 units leaves no trace in the
  // ring.
  EXPECT_EQ(device->GetCommandRing().GetWritePosition(), position);
  // As many stages as units are taken.
  TextureCombinerHandle taken = device->CreateTextureCombiners(nullptr, 2, stages.data(), nullptr, false, false);
  EXPECT_NE(taken, nullptr);
  device->DestroyTextureCombiners(&taken);
  EXPECT_EQ(taken, nullptr);
  device->FlushAndWait();
  caps.maxTextureUnits = units;
}

// --- The real device's answer to a combiner set-up ---

// How the set-up is made: with or without the render thread, and whether a
// recording is open at the time (one the queue drops at its end, as it
// drops every recording that makes a set-up).
struct CombinerAnswer {
  const char* name;
  bool threaded;
  bool insideRecording;
};

// Notes the set-up the render thread applies with values resolved on the
// calling thread, as the queue applies set-ups there.
class CombinerDevice final : public testing::RecordingRenderDevice {
 public:
  void ApplyResolvedTextureCombiners(TextureCombinerHandle combiners, const DeviceTextureRecord*,
                                     const CombinerExtraValue*) override {
    // Logs the handle as a number, so the test can see that the real device's handle arrives here
    // and not the queue's proxy.
    calls.push_back("ApplyTextureCombiners(" + std::to_string(reinterpret_cast<uintptr_t>(combiners)) + ")");
  }
};

class QueuedCombinerAnswers : public ::testing::TestWithParam<CombinerAnswer> {
 protected:
  void SetUp() override {
    real = ORRERY_NEW(CombinerDevice, kLabelDeviceObjects);
    device = WrapInQueuedRenderDevice(real, GetParam().threaded);
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    if (device != nullptr) device->Destroy(true);
    SetRenderThreadingMode(kThreadingDirect);
  }
  // A one-stage set-up made as the case says.
  TextureCombinerHandle Make(TextureCombinerHandle* out) {
    TextureCombinerStage stage;
    std::memset(static_cast<void*>(&stage), 0, sizeof(stage));
    const bool recording = GetParam().insideRecording;
    // The recording wraps this one set-up, so each call of Make opens and closes its own. The
    // checks are EXPECTs because gtest's ASSERTs cannot be used in a function that returns a
    // value.
    if (recording) {
      EXPECT_TRUE(device->BeginStateCapture(0));
    }
    TextureCombinerHandle made = device->CreateTextureCombiners(out, 1, &stage, nullptr, true, false);
    if (recording) {
      EXPECT_FALSE(device->EndRecording(nullptr)) << "a set-up is not replayed";
    }
    return made;
  }

  CombinerDevice* real = nullptr;
  QueuedRenderDevice* device = nullptr;
};

// The queue answers with the real device's answer: a set-up the real device
// refuses is refused (null, the caller's handle cleared) rather than handed
// out as a proxy whose pass draws nothing, and one it takes has the real
// device's set-up behind it, applied where the real device runs.
TEST_P(QueuedCombinerAnswers, AreTheRealDevicesAnswers) {
  // The next line changes a plain flag that the render thread may read, so the thread must be idle
  // first. The flush before the flag is turned back on has the same purpose.
  device->FlushAndWait();
  real->combinersSupported = false;
  // Non-null to begin with, so that the refusal can be seen to clear it.
  TextureCombinerHandle refused = reinterpret_cast<TextureCombinerHandle>(uintptr_t{1});
  EXPECT_EQ(Make(&refused), nullptr);
  EXPECT_EQ(refused, nullptr);
  device->FlushAndWait();
  real->combinersSupported = true;
  TextureCombinerHandle taken = nullptr;
  EXPECT_NE(Make(&taken), nullptr);
  ASSERT_NE(taken, nullptr);
  device->ApplyTextureCombiners(taken, nullptr);
  device->DestroyTextureCombiners(&taken);
  EXPECT_EQ(taken, nullptr);
  device->FlushAndWait();
  // One entry per attempt: the refused set-up was put to the real device too, not turned down by
  // the queue alone.
  EXPECT_EQ(real->combinerRequests, (std::vector<int>{3, 3}));
  std::vector<std::string> applied;
  // rfind with position 0 matches only at the start, which picks out the applications from the
  // other calls the device records.
  for (const std::string& call : real->calls)
    if (call.rfind("ApplyTextureCombiners", 0) == 0) applied.push_back(call);
  EXPECT_EQ(applied, std::vector<std::string>{"ApplyTextureCombiners(2)"});
  // Just the accepted set-up is destroyed; the refused one left nothing behind on the real device.
  EXPECT_EQ(real->combinersDestroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, QueuedCombinerAnswers,
                         ::testing::Values(CombinerAnswer{"QueueWithoutThread", false, false},
                                           CombinerAnswer{"QueueWithoutThreadWhileRecording", false, true},
                                           CombinerAnswer{"RenderThread", true, false},
                                           CombinerAnswer{"RenderThreadWhileRecording", true, true}),
                         [](const ::testing::TestParamInfo<CombinerAnswer>& info) {
                           return std::string(info.param.name);
                         });

// --- Clears of part of the target on a device whose clear takes the whole view ---

std::thread::id gClearPassThread;
// Set to zero in SetUp, so each case counts its own passes.
int gClearPasses = 0;
// Takes the place of the clear shader pass and notes who called it. It is a free function with
// globals because the services table holds a function pointer with no room for a context.
bool NoteClearPass(int32_t) {
  gClearPassThread = std::this_thread::get_id();
  ++gClearPasses;
  return true;
}

struct ViewportClear {
  const char* name;
  bool threaded;
  // Copied into the capabilities' clearHonoursViewport before the device is created; 0 means a
  // clear ignores the viewport.
  uint8_t honoursViewport;
  // The four arguments of SetViewport in order; {0, 0, 96, 64} covers the whole target.
  int32_t viewport[4];
  bool drawn;  // cleared by a quad rather than by the real device's clear
};
// Replaces two process-wide settings, the viewport capability and the shader services, for one
// case at a time. SetUp saves both and TearDown restores them once the device is gone.
class QueuedViewportClears : public ::testing::TestWithParam<ViewportClear> {
 protected:
  void SetUp() override {
    honours_ = GetGraphicsCapabilities().clearHonoursViewport;
    GetGraphicsCapabilities().clearHonoursViewport = GetParam().honoursViewport;
    installed_ = &GetDeviceShaderServices();
    // Starts from a copy of the installed services, so everything except the clear pass works as
    // before.
    services_ = *installed_;
    services_.applyClearShaderPass = &NoteClearPass;
    // Hands over a pointer to a member, so the installed services must be put back before the
    // fixture is destroyed.
    SetDeviceShaderServices(&services_);
    gClearPasses = 0;
    real = ORRERY_NEW(testing::RecordingRenderDevice, kLabelDeviceObjects);
    device = WrapInQueuedRenderDevice(real, GetParam().threaded);
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    // The device goes first, while the services and capabilities it was created with are still in
    // place.
    if (device != nullptr) device->Destroy(true);
    SetRenderThreadingMode(kThreadingDirect);
    // The services installed before (the shader layer's, when an earlier
    // test installed them) stay for the tests after.
    SetDeviceShaderServices(installed_);
    GetGraphicsCapabilities().clearHonoursViewport = honours_;
  }
  uint8_t honours_ = 1;
  const DeviceShaderServices* installed_ = nullptr;
  DeviceShaderServices services_{};
  testing::RecordingRenderDevice* real = nullptr;
  QueuedRenderDevice* device = nullptr;
};

// A viewport short of the 96 x 64 target on a device whose clear takes the
// whole view is cleared by a quad drawn on the calling thread (the clear
// pass applied there), at the depth asked for; every other clear is the
// real device's.
TEST_P(QueuedViewportClears, AreDrawnOnTheCallingThreadWhenTheDeviceClearsTheWholeView) {
  const ViewportClear& item = GetParam();
  // Sets the 96 x 64 size that the viewport is judged against; it has to come before the clear.
  device->SetScreenSize(96, 64);
  device->SetViewport(item.viewport[0], item.viewport[1], item.viewport[2], item.viewport[3]);
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  device->Clear(kClearColor | kClearDepth, colour, 0.75f, 0);
  device->FlushAndWait();
  int clears = 0;
  for (const std::string& call : real->calls) clears += call == "Clear" ? 1 : 0;
  // The two counts are opposites: a clear goes either to the real device or to the quad, never to
  // both or neither.
  EXPECT_EQ(clears, item.drawn ? 0 : 1);
  EXPECT_EQ(gClearPasses, item.drawn ? 1 : 0);
  if (!item.drawn) return;
  EXPECT_EQ(gClearPassThread, std::this_thread::get_id());
  EXPECT_EQ(real->recordedKind, kTopologyQuads);
  // Four corners with three floats each.
  ASSERT_EQ(real->recordedVertices.size(), 12u);
  // Visits the z of each corner, at indices 2, 5, 8 and 11. A depth of 0.75 comes out as 1 - 2 *
  // 0.75 = -0.5.
  for (size_t i = 2; i < real->recordedVertices.size(); i += 3) EXPECT_FLOAT_EQ(real->recordedVertices[i], -0.5f);
}

// The last case has the same partial viewport as the first and differs only in the capability,
// which pins the choice of route on that flag.
INSTANTIATE_TEST_SUITE_P(
    Viewports, QueuedViewportClears,
    ::testing::Values(ViewportClear{"PartOfTheTargetOnTheRenderThread", true, 0, {10, 6, 50, 20}, true},
                      ViewportClear{"PartOfTheTargetWithoutAThread", false, 0, {10, 6, 50, 20}, true},
                      ViewportClear{"TheWholeTarget", true, 0, {0, 0, 96, 64}, false},
                      ViewportClear{"ADeviceThatHonoursTheViewport", true, 1, {10, 6, 50, 20}, false}),
    [](const ::testing::TestParamInfo<ViewportClear>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::queued_device_paths_test
