/*
 * Tests two ways of grouping work: skinning jobs queued on a device between opening and closing a
 * batch, and draws that DrawBatcher collects until something forces them out. Fake callbacks
 * installed through global tables replace the real skinning and drawing and write what happened
 * into file-level logs. Each fixture clears its logs and installs its fakes in the constructor,
 * then removes them in the destructor, as the tables are fixture members. Results are read after
 * CloseSkinningBatch or, for draws, after Flush or a call that draws at once.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/JobQueue.h"
#include "render/RenderNodeData.h"
#include "render/device/DrawBatcher.h"
#include "render/device/MeshDeviceServices.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::skinning_and_batching_test {
namespace {

using testing::RecordingRenderDevice;
using testing::RecordingVertexBuffer;

// --- Skinning batches ---

std::mutex gSkinMutex;
// gSkinMutex guards this list and the thread names during a batch, because jobs may run on several
// threads. The tests read both without the lock once the batch is closed.
std::vector<void*> gSkinnedOutputs;
std::vector<std::string> gSkinningThreads;  // the name of the thread each job ran on
std::atomic<int> gReleased{0};
std::atomic<int> gSkinDelayMicroseconds{0};

// The delay comes before the lock is taken, so that slow jobs can overlap on different threads
// instead of waiting for each other.
void FakeSkin(SkinningJob& job) {
  if (const int delay = gSkinDelayMicroseconds.load()) std::this_thread::sleep_for(std::chrono::microseconds(delay));
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  std::lock_guard<std::mutex> lock(gSkinMutex);
  gSkinnedOutputs.push_back(job.output);
  gSkinningThreads.emplace_back(name);
  // The output is null for jobs queued without a destination buffer. 0xAB is just a mark that the
  // tests look for in the buffer.
  if (job.output != nullptr) *static_cast<uint8_t*>(job.output) = 0xAB;
}
void FakeRelease(SkinningJob&) { gReleased.fetch_add(1); }

class SkinningBatch : public ::testing::Test {
 protected:
  SkinningBatch() {
    gSkinnedOutputs.clear();
    gSkinningThreads.clear();
    gSkinDelayMicroseconds = 0;
    gReleased = 0;
    // Copies the current table and replaces two entries, so the other services keep working.
    services_ = GetMeshDeviceServices();
    services_.runSkinningJob = FakeSkin;
    services_.releaseSkinningOutput = FakeRelease;
    SetMeshDeviceServices(&services_);
  }
  // Runs before the members are destroyed, so the global pointer is gone before services_ is.
  ~SkinningBatch() override { SetMeshDeviceServices(nullptr); }
  MeshDeviceServices services_;
  RecordingRenderDevice device;
  SkinningJob job = {};
};

TEST_F(SkinningBatch, JobsWriteIntoTheMappedDestinationsAndCloseUnmaps) {
  RecordingVertexBuffer a, b;
  device.OpenSkinningBatch(2);
  EXPECT_TRUE(device.QueueSkinnedMesh(&job, &a));
  // The same job object is queued twice, yet both buffers must get the mark, so each queued job
  // needs its own output address.
  EXPECT_TRUE(device.QueueSkinnedMesh(&job, &b));
  device.CloseSkinningBatch();
  EXPECT_EQ(gSkinnedOutputs.size(), 2u);
  EXPECT_EQ(a.storage[0], 0xAB);
  EXPECT_EQ(b.storage[0], 0xAB);
  EXPECT_EQ(a.unmaps, 1);
  EXPECT_EQ(b.unmaps, 1);
  EXPECT_EQ(a.mappedStream, 0);
  // Each finished job is released exactly once.
  EXPECT_EQ(gReleased.load(), 2);
}

TEST_F(SkinningBatch, UnmappableDestinationReleasesTheJobAndTheBatchStaysUsable) {
  RecordingVertexBuffer bad, good;
  bad.failMap = true;
  device.OpenSkinningBatch(2);
  EXPECT_FALSE(device.QueueSkinnedMesh(&job, &bad));
  // The refused job is released at once, by the queueing call and not at the close.
  EXPECT_EQ(gReleased.load(), 1);
  EXPECT_TRUE(device.QueueSkinnedMesh(&job, &good));
  device.CloseSkinningBatch();
  EXPECT_EQ(gSkinnedOutputs.size(), 1u);
  // A buffer that was never mapped must not be unmapped.
  EXPECT_EQ(bad.unmaps, 0);
}

TEST_F(SkinningBatch, EmptyBatchOnlyClears) {
  device.OpenSkinningBatch(0);
  device.CloseSkinningBatch();
  EXPECT_TRUE(gSkinnedOutputs.empty());
  // A job after the batch closed is refused.
  RecordingVertexBuffer buffer;
  EXPECT_FALSE(device.QueueSkinnedMesh(&job, &buffer));
  // Here the mapping succeeded before the job was refused, so it has to be undone, unlike for a
  // buffer that fails to map.
  EXPECT_EQ(buffer.unmaps, 1);
}

TEST_F(SkinningBatch, JobsBeyondTheOpenedCountAreRefused) {
  device.OpenSkinningBatch(1);
  EXPECT_TRUE(device.QueueSkinnedMesh(&job, nullptr));
  // The count given at opening is a hard limit: with room for 1, the second job is turned away and
  // only one runs.
  EXPECT_FALSE(device.QueueSkinnedMesh(&job, nullptr));
  device.CloseSkinningBatch();
  EXPECT_EQ(gSkinnedOutputs.size(), 1u);
}

TEST_F(SkinningBatch, JobsRunOnTheJobQueueWorkers) {
  ASSERT_TRUE(CreateJobQueueForProcessors(4));
  constexpr int kJobs = 32;
  // Jobs that take a while, so that the workers take them while this thread
  // is still queueing (the wait at the end runs what is left here).
  gSkinDelayMicroseconds = 2000;
  char ownName[32] = {};
  pthread_getname_np(pthread_self(), ownName, sizeof(ownName));
  // All buffers exist before queueing starts, so their addresses stay fixed while workers write
  // into them.
  std::vector<RecordingVertexBuffer> buffers(kJobs);
  device.OpenSkinningBatch(kJobs);
  for (RecordingVertexBuffer& buffer : buffers) EXPECT_TRUE(device.QueueSkinnedMesh(&job, &buffer));
  // Closing waits for the jobs, so it must come before the queue is destroyed and the results are
  // read.
  device.CloseSkinningBatch();
  DestroyJobQueue();
  EXPECT_EQ(gSkinnedOutputs.size(), static_cast<size_t>(kJobs));
  // Every job ran on a worker of the queue or on this thread, and the workers
  // took some.
  int onWorkers = 0;
  for (const std::string& name : gSkinningThreads) {
    if (name == JobQueue::kWorkerThreadName) {
      ++onWorkers;
    } else {
      EXPECT_EQ(name, ownName);
    }
  }
  EXPECT_GT(onWorkers, 0);
  for (RecordingVertexBuffer& buffer : buffers) {
    EXPECT_EQ(buffer.storage[0], 0xAB);
    EXPECT_EQ(buffer.unmaps, 1);
  }
}

// --- Draw batcher ---

struct DrawLog {
  std::vector<std::string> events;
};
DrawLog gDraws;

// A node whose own draw records itself.
class RecordingNode final : public RenderNodeData {
 public:
  // The mode is a base class member, so it is assigned in the body and not in the initialiser
  // list.
  RecordingNode(uint8_t nodeKind, uint8_t particleMode) : RenderNodeData(nodeKind) { particleRenderMode = particleMode; }
  void Render(int32_t subset, const PassChannelSet*) override {
    // The text is kind, then subset: "node1:2" is subset 2 of a node of kind 1.
    gDraws.events.push_back("node" + std::to_string(kind) + ":" + std::to_string(subset));
  }
};
// Logs only the number of entries, which tells a batched draw from a node's own draw.
void RecordMeshBatch(const DrawBatchEntry*, int32_t count, const PassChannelSet*) {
  gDraws.events.push_back("meshBatch:" + std::to_string(count));
}
void RecordParticleBatch(const DrawBatchEntry*, int32_t count, const PassChannelSet*) {
  gDraws.events.push_back("particleBatch:" + std::to_string(count));
}

class DrawBatching : public ::testing::Test {
 protected:
  DrawBatching() {
    gDraws.events.clear();
    hooks_ = {RecordMeshBatch, RecordParticleBatch};
    SetBatchedDrawHooks(&hooks_);
    SetRenderDevice(&device);
    record.worldMatrix.SetIdentity();
  }
  // Both globals point at members of this fixture, so they are cleared before those members go
  // away.
  ~DrawBatching() override {
    SetRenderDevice(nullptr);
    SetBatchedDrawHooks(nullptr);
  }
  BatchedDrawHooks hooks_;
  RecordingRenderDevice device;
  VisibleNodeRecord record = {};
  PassChannelSet batching = {kPassAllowsBatching};
  PassChannelSet noBatching = {0};
  RecordingNode mesh{kRenderNodeMeshRenderer, 0};
  RecordingNode particles{kRenderNodeParticleRenderer, 0};
  RecordingNode unbatchableParticles{kRenderNodeParticleRenderer, kParticleModeUnbatchable};
  RecordingNode other{3, 0};
  DrawBatcher batcher;
};

TEST_F(DrawBatching, OneCollectedEntryDrawsThroughTheNodesOwnDraw) {
  // A non-null result means that the draw was collected and is still waiting for a flush.
  EXPECT_NE(batcher.Add(&mesh, 2, &batching, &record, 0), nullptr);
  batcher.Flush();
  // A batch of one skips the batched hook and uses the node's own Render.
  EXPECT_EQ(gDraws.events, (std::vector<std::string>{"node1:2"}));
  EXPECT_EQ(batcher.GetEntryCount(), 0u);
}

TEST_F(DrawBatching, SeveralEntriesGoToTheBatchedDrawOfTheirKind) {
  batcher.Add(&mesh, 0, &batching, &record, 0);
  batcher.Add(&mesh, 1, &batching, &record, 0);
  batcher.Add(&mesh, 2, &batching, &record, 0);
  batcher.Add(&particles, 0, &batching, &record, 0);  // another kind: the meshes are flushed first
  batcher.Add(&particles, 0, &batching, &record, 0);
  batcher.Flush();
  // The order of the draws is kept: 3 meshes first, then 2 particle entries.
  EXPECT_EQ(gDraws.events, (std::vector<std::string>{"meshBatch:3", "particleBatch:2"}));
}

TEST_F(DrawBatching, UnbatchableDrawsGoOutAtOnce) {
  record.worldMatrix[12] = 4.0f;
  // Three different reasons prevent collecting here: the pass flags, the particle mode and a node
  // kind without a batched draw. Each returns null and draws without a Flush.
  EXPECT_EQ(batcher.Add(&mesh, 0, &noBatching, &record, 5), nullptr);
  EXPECT_EQ(batcher.Add(&unbatchableParticles, 1, &batching, &record, 0), nullptr);
  EXPECT_EQ(batcher.Add(&other, 2, &batching, &record, 0), nullptr);
  EXPECT_EQ(gDraws.events, (std::vector<std::string>{"node1:0", "node7:1", "node3:2"}));
  // The record's matrix must reach the device on this path too.
  EXPECT_FLOAT_EQ(device.world[12], 4.0f);
}

TEST_F(DrawBatching, ChangingTheChannelSetFlushes) {
  // Has the same flags as the fixture's set but is another object, so the batcher must tell sets
  // apart by identity, not by content.
  PassChannelSet otherPass = {kPassAllowsBatching};
  batcher.Add(&mesh, 0, &batching, &record, 0);
  batcher.Add(&mesh, 1, &batching, &record, 0);
  batcher.Add(&mesh, 2, &otherPass, &record, 0);
  // The third draw triggered the flush of the first two and is itself still waiting, so it appears
  // only after Flush, as a single node draw.
  EXPECT_EQ(gDraws.events, (std::vector<std::string>{"meshBatch:2"}));
  batcher.Flush();
  EXPECT_EQ(gDraws.events.back(), "node1:2");
}

}  // namespace
}  // namespace orrery::skinning_and_batching_test
