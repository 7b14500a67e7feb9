#include "core/threads/RingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/text/LabeledString.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"

namespace ring_buffer_tests {

using namespace orrery;

namespace {

std::atomic<int> gRingErrorReports{0};
void CountRingErrors(const LabeledString&, int32_t, const char*, int32_t, ReportFlags flags, InstanceId, int32_t) {
  if (flags & kReportError) gRingErrorReports.fetch_add(1);
}

struct RingErrorCounter {
  RingErrorCounter() {
    gRingErrorReports = 0;
    SetReportListenerHook(&CountRingErrors);
  }
  ~RingErrorCounter() { SetReportListenerHook(nullptr); }
  int Count() const { return gRingErrorReports.load(); }
};

uint32_t ReadWord(const RingBuffer& buffer, uint32_t offset) {
  uint32_t word;
  std::memcpy(&word, buffer.GetStorage() + offset, sizeof(word));
  return word;
}

// Waits for a flag another thread sets just before it sleeps; a yield loop
// because "about to sleep" has nothing to wait on.
template <typename Predicate>
void SpinUntil(Predicate predicate) {
  while (!predicate()) SleepSeconds(0.0);
}

// A 12-byte element: with 4-byte values it makes the stream's positions
// drift against any power-of-two ring size, so wraps skip tails.
struct Triple {
  uint32_t a, b, c;
};

constexpr int kStreamValues = 60000;

// The writer's side of the stream test: mixed values and blocks.
void* WriteStream(void* data) {
  auto* ring = static_cast<RingBuffer*>(data);
  std::vector<uint8_t> block(700);
  for (int i = 0; i < kStreamValues; ++i) {
    uint32_t value = static_cast<uint32_t>(i);
    ring->WriteValue(value);
    if (i % 3 == 0) ring->WriteValue(Triple{value, value * 3, ~value});
    if (i % 500 == 0) {
      for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<uint8_t>(k + i);
      ring->WriteBlock(block.data(), static_cast<uint32_t>(block.size()), 16, 48);
    }
    if (i % 7 == 0) ring->PublishWrite();
  }
  ring->PublishWrite();
  return nullptr;
}

}  // namespace

TEST(RingBuffer, ThreadedRingCarriesTheStreamInOrderThroughManyWraps) {
  // Sizes that do and do not divide by the element sizes.
  for (uint32_t size : {64u, 100u, 256u, 4096u}) {
    RingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, size));
    PlatformThread writer;
    writer.Start(&WriteStream, &ring);

    int mismatches = 0;
    std::vector<uint8_t> block(700);
    for (int i = 0; i < kStreamValues && mismatches == 0; ++i) {
      uint32_t value = 0;
      ASSERT_TRUE(ring.ReadValue(value));
      if (value != static_cast<uint32_t>(i)) ++mismatches;
      if (i % 3 == 0) {
        Triple t{};
        ASSERT_TRUE(ring.ReadValue(t));
        if (t.a != value || t.b != value * 3 || t.c != ~value) ++mismatches;
      }
      if (i % 500 == 0) {
        // Every other block is skipped without copying.
        bool skip = (i / 500) % 2 == 1;
        ASSERT_TRUE(ring.ReadBlock(skip ? nullptr : block.data(), 700, 16, 48));
        if (!skip) {
          for (size_t k = 0; k < block.size(); ++k)
            if (block[k] != static_cast<uint8_t>(k + i)) ++mismatches;
        }
      }
      if (i % 5 == 0) ring.PublishRead();
    }
    ring.PublishRead();
    writer.WaitForExit();
    EXPECT_EQ(mismatches, 0) << "ring of " << size << " bytes";
    EXPECT_GT(ring.GetReadLap(), 0u);
    EXPECT_EQ(ring.GetReadLap(), ring.GetWriteLap());
    EXPECT_EQ(ring.GetReadPosition(), ring.GetWritePosition());
    EXPECT_GE(ring.GetReaderWaitSeconds(), 0.0);
    EXPECT_GE(ring.GetWriterWaitSeconds(), 0.0);
  }
}

TEST(RingBuffer, ElementThatDoesNotFitBeforeTheEndWrapsOnBothSides) {
  RingBuffer ring;
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, 64));
  for (uint32_t i = 0; i < 12; ++i) ASSERT_TRUE(ring.WriteValue(i));
  ring.PublishWrite();
  for (uint32_t i = 0; i < 12; ++i) {
    uint32_t value = 0;
    ASSERT_TRUE(ring.ReadValue(value));
    EXPECT_EQ(value, i);
  }
  ring.PublishRead();

  // 48 + 24 > 64: the element goes to offset 0 on the next lap.
  uint8_t element[24];
  for (int i = 0; i < 24; ++i) element[i] = static_cast<uint8_t>(100 + i);
  ASSERT_TRUE(ring.Write(element, sizeof(element)));
  EXPECT_EQ(ring.GetWriteLap(), 1u);
  EXPECT_EQ(ring.GetWritePosition(), 24u);
  EXPECT_EQ(std::memcmp(ring.GetStorage(), element, sizeof(element)), 0);
  ring.PublishWrite();

  uint8_t read[24] = {};
  ASSERT_TRUE(ring.Read(read, sizeof(read)));
  EXPECT_EQ(ring.GetReadLap(), 1u);
  EXPECT_EQ(ring.GetReadPosition(), 24u);
  EXPECT_EQ(std::memcmp(read, element, sizeof(element)), 0);
}

TEST(RingBuffer, WrappedElementLargerThanTheDataBeforeTheWrapPointGetsThrough) {
  // 40 bytes of lap 0 are written and read; the next 48-byte element does not
  // fit in the last 24 bytes, wraps, and needs more than those 40 bytes of
  // lap 1. The reader, wrapping at the same element, hands lap 0 back whole.
  for (int round = 0; round < 50; ++round) {
    RingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, 64));
    for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(ring.WriteValue(i));
    ring.PublishWrite();
    for (uint32_t i = 0; i < 10; ++i) {
      uint32_t value = 0;
      ASSERT_TRUE(ring.ReadValue(value));
    }
    ring.PublishRead();

    PlatformThread writer;
    writer.Start(
        [](void* data) -> void* {
          auto* r = static_cast<RingBuffer*>(data);
          uint8_t element[48];
          for (int i = 0; i < 48; ++i) element[i] = static_cast<uint8_t>(i);
          r->Write(element, sizeof(element));
          r->PublishWrite();
          return nullptr;
        },
        &ring);
    uint8_t element[48] = {};
    ASSERT_TRUE(ring.Read(element, sizeof(element)));
    ring.PublishRead();
    writer.WaitForExit();
    EXPECT_EQ(element[47], 47);
    EXPECT_EQ(ring.GetReadLap(), 1u);
    EXPECT_EQ(ring.GetWriteLap(), 1u);
  }
}

TEST(RingBuffer, FullRingHoldsTheWriterAtTheReadersPublishedPosition) {
  RingBuffer ring;
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, 64));
  // Fill lap 0 completely.
  for (uint32_t i = 0; i < 16; ++i) ASSERT_TRUE(ring.WriteValue(i));
  ring.PublishWrite();
  // The reader takes four values and hands their 16 bytes back.
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t value = 0;
    ASSERT_TRUE(ring.ReadValue(value));
    ASSERT_EQ(value, i);
  }
  ring.PublishRead();

  // One lap ahead, the writer may fill exactly up to the reader's position.
  struct Writer {
    RingBuffer* ring;
    std::atomic<int> written{0};
  } writer{&ring};
  PlatformThread thread;
  thread.Start(
      [](void* data) -> void* {
        auto* w = static_cast<Writer*>(data);
        for (uint32_t i = 16; i < 24; ++i) {
          w->ring->WriteValue(i);
          w->written.fetch_add(1);
        }
        w->ring->PublishWrite();
        return nullptr;
      },
      &writer);
  SpinUntil([&] { return ring.IsWriterWaiting(); });
  // Four values went into lap 1; the fifth waits for space.
  EXPECT_EQ(writer.written.load(), 4);

  // Everything the reader has not handed back is intact.
  for (uint32_t i = 4; i < 24; ++i) {
    uint32_t value = 0;
    ASSERT_TRUE(ring.ReadValue(value));
    EXPECT_EQ(value, i);
    if (i % 4 == 3) ring.PublishRead();
  }
  thread.WaitForExit();
  EXPECT_EQ(writer.written.load(), 8);
}

TEST(RingBuffer, EmptyRingHoldsTheReaderAtTheWritersPublishedPosition) {
  RingBuffer ring;
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, 64));
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(ring.WriteValue(i));
  ring.PublishWrite();
  // Written but not yet published: the reader must not see these.
  ASSERT_TRUE(ring.WriteValue(uint32_t{4}));
  ASSERT_TRUE(ring.WriteValue(uint32_t{5}));

  struct Reader {
    RingBuffer* ring;
    std::atomic<int> read{0};
    uint32_t values[6] = {};
  } reader{&ring};
  PlatformThread thread;
  thread.Start(
      [](void* data) -> void* {
        auto* r = static_cast<Reader*>(data);
        for (int i = 0; i < 6; ++i) {
          r->ring->ReadValue(r->values[i]);
          r->read.fetch_add(1);
        }
        r->ring->PublishRead();
        return nullptr;
      },
      &reader);
  SpinUntil([&] { return ring.IsReaderWaiting(); });
  EXPECT_EQ(reader.read.load(), 4);
  ring.PublishWrite();
  thread.WaitForExit();
  EXPECT_EQ(reader.read.load(), 6);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(reader.values[i], i);
}

TEST(RingBuffer, WriterThatFillsTheRingWithoutPublishingDoesNotStall) {
  // The writer publishes only at the very end, long after the ring is full.
  RingBuffer ring;
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, 128));
  PlatformThread thread;
  thread.Start(
      [](void* data) -> void* {
        auto* r = static_cast<RingBuffer*>(data);
        for (uint32_t i = 0; i < 1000; ++i) r->WriteValue(i);
        r->PublishWrite();
        return nullptr;
      },
      &ring);
  int mismatches = 0;
  for (uint32_t i = 0; i < 1000; ++i) {
    uint32_t value = 0;
    ASSERT_TRUE(ring.ReadValue(value));
    if (value != i) ++mismatches;
  }
  thread.WaitForExit();
  EXPECT_EQ(mismatches, 0);
}

TEST(RingBuffer, WriteBlockLaysOutPaddedChunksEachFollowedByTheMarker) {
  struct Case {
    uint32_t size, alignment, chunkSize;
    std::vector<uint32_t> chunkOffsets;  // where each chunk's bytes start
    std::vector<uint32_t> markerOffsets;
    uint32_t used;
  };
  const Case cases[] = {
      // Three chunks of 4, 4 and 2 bytes, each padded to 16.
      {10, 16, 4, {16, 48, 80}, {32, 64, 96}, 100},
      // A chunk size larger than the block: one chunk.
      {10, 4, 64, {4}, {16}, 20},
      {10, 1, 64, {4}, {16}, 20},
      // Size 0: the size word alone.
      {0, 16, 4, {}, {}, 4},
  };
  for (const Case& c : cases) {
    RingBuffer recording;
    ASSERT_TRUE(recording.Create(kRingBufferGrowable, 0));
    uint8_t source[10];
    for (int i = 0; i < 10; ++i) source[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_TRUE(recording.WriteBlock(source, c.size, c.alignment, c.chunkSize));
    ASSERT_EQ(recording.GetUsedSize(), c.used) << c.size << "/" << c.alignment << "/" << c.chunkSize;
    EXPECT_EQ(ReadWord(recording, 0), c.size);
    uint32_t copied = 0;
    for (size_t k = 0; k < c.chunkOffsets.size(); ++k) {
      uint32_t count = c.size - copied < c.chunkSize ? c.size - copied : c.chunkSize;
      EXPECT_EQ(std::memcmp(recording.GetStorage() + c.chunkOffsets[k], source + copied, count), 0);
      EXPECT_EQ(ReadWord(recording, c.markerOffsets[k]), RingBuffer::kBlockMarker);
      copied += count;
    }

    // Read back through a view of the recording, once copying and once
    // skipping.
    for (bool skip : {false, true}) {
      RingBuffer view;
      view.InitView(recording.GetStorage(), recording.GetUsedSize());
      uint8_t destination[10] = {};
      ASSERT_TRUE(view.ReadBlock(skip ? nullptr : destination, c.size, c.alignment, c.chunkSize));
      EXPECT_EQ(view.GetReadPosition(), c.used);
      if (!skip) {
        EXPECT_EQ(std::memcmp(destination, source, c.size), 0);
      }
    }
  }
}

TEST(RingBuffer, GrowableBufferGrowsByAtLeastTheGrowStepAndNeverWraps) {
  RingBuffer recording;
  ASSERT_TRUE(recording.Create(kRingBufferGrowable, 16));
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(recording.WriteValue(i));
  EXPECT_EQ(recording.GetSize(), 16u);
  ASSERT_TRUE(recording.WriteValue(uint32_t{4}));
  EXPECT_EQ(recording.GetSize(), 16u + RingBuffer::kDefaultGrowStep);
  EXPECT_EQ(recording.GetUsedSize(), 20u);

  // A large element grows the storage by its own size.
  std::vector<uint8_t> large(20000, 0x5A);
  ASSERT_TRUE(recording.Write(large.data(), static_cast<uint32_t>(large.size())));
  EXPECT_EQ(recording.GetSize(), 16u + RingBuffer::kDefaultGrowStep + 20000u);
  EXPECT_EQ(recording.GetUsedSize(), 20020u);
  EXPECT_EQ(recording.GetWriteLap(), 0u);

  // Recorded values read back in the same buffer, up to what was recorded.
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t value = 99;
    ASSERT_TRUE(recording.ReadValue(value));
    EXPECT_EQ(value, i);
  }
}

TEST(RingBuffer, GrowableBufferReachesAnElementPushedPastItsEndByAlignment) {
  // 10 bytes of storage; the block's first chunk is aligned to 16, past the
  // end, and is larger than the grow step.
  RingBuffer recording;
  ASSERT_TRUE(recording.Create(kRingBufferGrowable, 10));
  std::vector<uint8_t> block(9000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(recording.WriteBlock(block.data(), 9000, 16, 9000));
  EXPECT_GE(recording.GetSize(), recording.GetUsedSize());
  EXPECT_EQ(std::memcmp(recording.GetStorage() + 16, block.data(), block.size()), 0);

  RingBuffer view;
  view.InitView(recording.GetStorage(), recording.GetUsedSize());
  std::vector<uint8_t> back(9000);
  ASSERT_TRUE(view.ReadBlock(back.data(), 9000, 16, 9000));
  EXPECT_EQ(back, block);
}

TEST(RingBuffer, ViewIsReadOnlyAndEndsWithItsMemory) {
  RingErrorCounter errors;
  const uint32_t memory[2] = {11, 22};
  RingBuffer view;
  view.InitView(memory, sizeof(memory));
  EXPECT_FALSE(view.WriteValue(uint32_t{5}));
  EXPECT_EQ(errors.Count(), 1);
  EXPECT_EQ(memory[0], 11u);

  for (int pass = 0; pass < 2; ++pass) {
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(view.ReadValue(a));
    ASSERT_TRUE(view.ReadValue(b));
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 22u);
    EXPECT_FALSE(view.ReadValue(c));
    // After a reset the view reads from the start again, still read-only.
    view.ResetPositions();
  }
  EXPECT_FALSE(view.WriteValue(uint32_t{5}));
  EXPECT_EQ(errors.Count(), 4);
}

TEST(RingBuffer, ImpossibleElementsAndBlocksAreRefusedInsteadOfWaitingForever) {
  RingErrorCounter errors;
  RingBuffer ring;
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, 32));
  uint8_t bytes[64] = {};

  struct Case {
    const char* what;
    uint32_t size, alignment, chunkSize;
  };
  const Case blocks[] = {
      {"chunk larger than the ring", 64, 4, 64},
      {"padded chunk larger than the ring", 20, 64, 20},
      {"alignment not a power of two", 8, 12, 8},
      {"alignment zero", 8, 0, 8},
      {"chunk size zero", 8, 4, 0},
  };
  for (const Case& c : blocks) {
    int before = errors.Count();
    EXPECT_FALSE(ring.WriteBlock(bytes, c.size, c.alignment, c.chunkSize)) << c.what;
    EXPECT_EQ(errors.Count(), before + 1) << c.what;
    // Nothing of the block went out.
    EXPECT_EQ(ring.GetWritePosition(), 0u) << c.what;
  }
  int before = errors.Count();
  EXPECT_FALSE(ring.Write(bytes, 33));
  EXPECT_FALSE(ring.Read(bytes, 33));
  EXPECT_EQ(errors.Count(), before + 2);
  EXPECT_FALSE(ring.Create(kRingBufferView, 16));
}

TEST(RingBuffer, ReadBlockRefusesAStreamThatHoldsAnotherBlock) {
  RingErrorCounter errors;
  RingBuffer recording;
  ASSERT_TRUE(recording.Create(kRingBufferGrowable, 0));
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(recording.WriteBlock(data, 8, 4, 8));

  RingBuffer view;
  view.InitView(recording.GetStorage(), recording.GetUsedSize());
  EXPECT_FALSE(view.ReadBlock(nullptr, 6, 4, 8));  // another size
  EXPECT_EQ(errors.Count(), 1);

  view.ResetPositions();
  EXPECT_FALSE(view.ReadBlock(nullptr, 8, 4, 2));  // other chunking: no marker
  EXPECT_EQ(errors.Count(), 2);
}

TEST(RingBuffer, DestroyReturnsToTheConstructedState) {
  RingBuffer ring;
  ring.Destroy();  // nothing to free
  EXPECT_EQ(ring.GetMode(), kRingBufferView);

  ASSERT_TRUE(ring.Create(kRingBufferThreaded, 64));
  ASSERT_TRUE(ring.WriteValue(uint32_t{1}));
  ring.Destroy();
  EXPECT_EQ(ring.GetMode(), kRingBufferView);
  EXPECT_EQ(ring.GetStorage(), nullptr);
  EXPECT_EQ(ring.GetSize(), 0u);
  EXPECT_EQ(ring.GetWritePosition(), 0u);

  // Re-creating over a live buffer releases the old storage first.
  ASSERT_TRUE(ring.Create(kRingBufferGrowable, 32));
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, 0));
  EXPECT_EQ(ring.GetMode(), kRingBufferThreaded);
  ring.Destroy();
  EXPECT_EQ(ring.GetMode(), kRingBufferView);
}

}  // namespace ring_buffer_tests
