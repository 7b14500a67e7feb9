// A steady frame of dynamically batched geometry gives no memory back to the
// system: once the heap keeps what frames free (as the player sets it at
// start-up), steady frames take their memory from what earlier frames freed.
// A frame that gives its heap back and takes it again faults in every page of
// it anew, hundreds a frame for the megabytes of vertices drawn here, and
// does so every second frame or so. How the driver's blocks and the
// process's other blocks fall in the heap depends on the whole program: now
// and then the heap still grows once by a few megabytes before the pattern
// settles. Such growths are allowed in a few frames, within a total of
// about one growth; a heap that keeps giving memory back is not.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/memory/ProcessHeapSettings.h"
#include "gfx/gl/ColoredVertexData.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::gl_steady_frame_heap_test {
namespace {

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

using BatchVertex = test::ColoredVertex;

using GlSteadyFrames = GlDeviceTest;

// Three batches of 40,000 vertices a frame (about 1.9 MB of vertices and
// indices), as a scene of a few thousand small batched meshes makes.
void DrawBatchedFrame(OpenGLRenderDevice& device, std::vector<BatchVertex>& vertices, std::vector<uint16_t>& indices) {
  DynamicVertexBufferBase* dynamic = device.GetDynamicVertexBuffer();
  const uint32_t mask = (1u << kChannelPosition) | (1u << kChannelColor);
  const VertexBatchLayout layout = test::PositionAndColor();
  for (int32_t batch = 0; batch < 3; ++batch) {
    void* out = nullptr;
    uint16_t* outIndices = nullptr;
    if (!dynamic->GetChunk(mask, static_cast<int32_t>(vertices.size()), static_cast<int32_t>(indices.size()),
                           kDynamicIndexedTriangles, &out, &outIndices)) {
      return;
    }
    std::memcpy(out, vertices.data(), vertices.size() * sizeof(BatchVertex));
    std::memcpy(outIndices, indices.data(), indices.size() * 2);
    dynamic->ReleaseChunk(static_cast<int32_t>(vertices.size()), static_cast<int32_t>(indices.size()));
    dynamic->DrawChunk(layout);
  }
}

TEST_F(GlSteadyFrames, BatchedFramesFaultInNoFreshPagesOnceTheHeapKeepsWhatFramesFree) {
  if (kSystemMallocBuild) {
    GTEST_SKIP() << "every labelled allocation goes to the C runtime's allocator in this build (under a sanitizer or "
                    "valgrind, theirs, which the heap settings do not reach), so the page faults of steady frames "
                    "measure nothing of the program's heaps";
  }
  ASSERT_TRUE(KeepHeapMemoryBetweenFrames());
  // Small triangles spread over the target, as a field of distant objects.
  std::vector<BatchVertex> vertices(40000);
  std::vector<uint16_t> indices;
  for (size_t i = 0; i < vertices.size(); ++i) {
    const float x = -1.0f + 2.0f * static_cast<float>(i % 200) / 200.0f;
    const float y = -1.0f + 2.0f * static_cast<float>((i / 3) % 200) / 200.0f;
    vertices[i] = BatchVertex{{x + 0.01f * static_cast<float>(i % 3), y + 0.01f * static_cast<float>((i + 1) % 3), 0},
                              {200, 100, 50, 255}};
  }
  for (size_t i = 0; i + 2 < vertices.size() && indices.size() < 60000; i += 3) {
    indices.insert(indices.end(), {static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 2)});
  }
  const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
  auto frame = [&] {
    ClearTo(background);
    DrawBatchedFrame(*device, vertices, indices);
    device->FinishRendering();
  };
  // The device streams through a few buffer objects used in turn, each made
  // the first time it is needed; the index stream, a fifth of the vertices'
  // bytes, takes over thirty of these frames to use each of its buffers once.
  // Steady frames begin after that.
  for (int32_t i = 0; i < 50; ++i) frame();
  gl::ResetCallCounts();
  const long before = MinorFaults();
  int32_t faultingFrames = 0;
  long last = before;
  for (int32_t i = 0; i < 100; ++i) {
    frame();
    const long now = MinorFaults();
    // A few pages of the process's own growth are not what is measured.
    if (now - last > 16) ++faultingFrames;
    last = now;
  }
  const long faults = MinorFaults() - before;
  EXPECT_EQ(gl::CallCount(gl::kDrawElements), 300u);  // every batch was drawn
  // The streams' buffers are reused, never given new storage.
  EXPECT_EQ(gl::CallCount(gl::kBufferData), 0u);
  // Without the setting, 100 such frames fault in about 10,000 pages over
  // some 15 frames; one growth of the heap is 1,024 pages in one frame. On
  // a loaded machine the heap has been seen to grow in two frames (the
  // driver's threads freeing a frame's streams later than usual), with all
  // its fresh pages still under the total below: a growth is paid once, a
  // heap that gives memory back pays again in frame after frame.
  EXPECT_LE(faultingFrames, 3) << faultingFrames << " of 100 steady frames faulted in fresh pages";
  EXPECT_LT(faults, 1500) << faults << " minor faults in 100 steady frames";
}

}  // namespace
}  // namespace orrery::gl_steady_frame_heap_test
