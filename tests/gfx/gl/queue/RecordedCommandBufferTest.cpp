// Recorded command buffers kept for reuse: passes recorded again every frame
// take no heap blocks once the buffers in use and the largest recording
// stop growing, however the releases (on the render thread, after replays)
// fall between the recordings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/RecordedCommandBuffer.h"

namespace orrery::recorded_command_buffer_test {
namespace {

struct Recording {
  std::vector<uint8_t> bytes;
  PropertyPatchList patches;
};

Recording MakeRecording(uint32_t size, int32_t patchesPerKind) {
  Recording recording;
  recording.bytes.assign(size, 0x5A);
  for (int32_t kind = 0; kind < kPatchKindCount; ++kind)
    for (int32_t i = 0; i < patchesPerKind; ++i)
      recording.patches.Add(static_cast<PropertyPatchKind>(kind), i, 0, static_cast<uint32_t>(4 * i));
  return recording;
}

// The list of the buffers a recording plays, kept across recordings as the
// recording device keeps its own: each buffer made swaps its reserved list
// with it. A fresh list per recording would leave every buffer an empty one
// once a recording of the process (another test's) has held buffers.
std::vector<RecordedCommandBuffer*>& HeldList() {
  static std::vector<RecordedCommandBuffer*> held;
  return held;
}

// Takes a buffer of the recording and counts the heap blocks that took.
RecordedCommandBuffer* Take(const Recording& recording, uint64_t* blocks) {
  std::vector<RecordedCommandBuffer*>& held = HeldList();
  const uint64_t before = HeapAllocationsOfThisThread();
  RecordedCommandBuffer* buffer = RecordedCommandBuffer::Make(nullptr, recording.bytes.data(),
                                                              static_cast<uint32_t>(recording.bytes.size()), held,
                                                              recording.patches);
  *blocks += HeapAllocationsOfThisThread() - before;
  return buffer;
}

void ReleaseAll(std::vector<RecordedCommandBuffer*>& buffers) {
  for (RecordedCommandBuffer* buffer : buffers) buffer->Release();
  buffers.clear();
}

TEST(RecordedCommandBuffers, MoreInUseAndLargerRecordingsStopTakingBlocksOnceReached) {
  if (kSystemMallocBuild) GTEST_SKIP() << "labelled allocations go to the C runtime in this build";
  const Recording small = MakeRecording(64, 1);
  const Recording large = MakeRecording(8192, 16);
  std::vector<RecordedCommandBuffer*> inUse;
  inUse.reserve(1024);
  uint64_t blocks = 0;

  // The largest recording so far, then every kept buffer taken (their
  // replays still queued) with small ones.
  inUse.push_back(Take(large, &blocks));
  ReleaseAll(inUse);
  const size_t kept = RecordedCommandBuffer::GetKeptBufferCount();
  for (size_t i = 0; i < kept; ++i) inUse.push_back(Take(small, &blocks));
  ASSERT_EQ(RecordedCommandBuffer::GetKeptBufferCount(), 0u);
  // None is left: the one made now comes with spares, so that as many
  // again can be in use before another is made.
  inUse.push_back(Take(small, &blocks));
  const size_t spares = RecordedCommandBuffer::GetKeptBufferCount();
  EXPECT_GE(spares, std::max<size_t>(kept, 1));
  blocks = 0;
  for (size_t i = 0; i < spares; ++i) inUse.push_back(Take(small, &blocks));
  EXPECT_EQ(blocks, 0u) << spares << " spares";
  for (RecordedCommandBuffer* buffer : inUse) EXPECT_EQ(buffer->Size(), 64u);
  ReleaseAll(inUse);

  // Each of them, handed out since the large recording was made, has its
  // room: large recordings on any of them take nothing.
  const size_t all = RecordedCommandBuffer::GetKeptBufferCount();
  EXPECT_GE(all, kept + 1 + spares);
  blocks = 0;
  for (size_t i = 0; i < all; ++i) inUse.push_back(Take(large, &blocks));
  EXPECT_EQ(blocks, 0u);
  for (RecordedCommandBuffer* buffer : inUse) {
    ASSERT_EQ(buffer->Size(), 8192u);
    EXPECT_EQ(buffer->Bytes()[8191], 0x5A);
    EXPECT_EQ(buffer->GetPatches().Count(), static_cast<size_t>(16 * kPatchKindCount));
  }
  ReleaseAll(inUse);
}

}  // namespace
}  // namespace orrery::recorded_command_buffer_test
