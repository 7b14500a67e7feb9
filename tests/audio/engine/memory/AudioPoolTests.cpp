/*
 * Drives the audio pool in its three modes: through allocation callbacks, over a block run as a
 * heap, and over a region split into fixed blocks. Recording callbacks write what the pool asks
 * into a global log, and the tests compare that log with the pool's own counters and peaks. In
 * fixed-block mode an allocation returns a descriptor of a run, not an address, so those tests
 * follow block numbers. Other tests use the one engine pool that the engine's objects share, so
 * each must leave it as it found it. The last test puts several threads on one pool.
 */
#include "audio/engine/memory/AudioPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/diag/SpectrumAnalyser.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/io/AudioThread.h"
#include "audio/engine/text/AudioText.h"

namespace orrery::audio_pool_tests {
namespace {

// Callbacks that record what the pool asks of them.
struct CallbackLog {
  // Reallocations are recorded here too, so this is the size of the latest request of either kind.
  uint32_t lastAllocSize = 0;
  uint32_t lastAllocType = 0;
  uint32_t lastFreeType = 0;
  int allocs = 0;
  int frees = 0;
  // While set, allocations and reallocations return null; frees still work.
  bool fail = false;
  AudioPool* reenter = nullptr;  // a pool the alloc callback calls into
};
// Global because the callbacks are plain functions and get no pointer of the test's. Each test
// that reads it resets it first.
CallbackLog gLog;

// The request is recorded before the failure switch is looked at, so failed requests are counted
// as well.
void* RecordingAlloc(uint32_t size, uint32_t type, uint32_t) {
  gLog.lastAllocSize = size;
  gLog.lastAllocType = type;
  ++gLog.allocs;
  if (gLog.fail) return nullptr;
  if (AudioPool* pool = gLog.reenter) {
    // Cleared before the inner call, which comes back into this function; otherwise it would
    // recurse without end.
    gLog.reenter = nullptr;
    void* inner = pool->Alloc(8, __FILE__, __LINE__, 0, false);
    pool->Free(inner, __FILE__, __LINE__);
  }
  return std::malloc(size);
}
// A simulated failure leaves the old block alone, as realloc itself does, so the pool can keep
// using it.
void* RecordingRealloc(void* block, uint32_t size, uint32_t type, uint32_t) {
  gLog.lastAllocSize = size;
  gLog.lastAllocType = type;
  return gLog.fail ? nullptr : std::realloc(block, size);
}
void RecordingFree(void* block, uint32_t type, uint32_t) {
  gLog.lastFreeType = type;
  ++gLog.frees;
  std::free(block);
}

struct DebugReport {
  int calls = 0;
  int32_t kind = 0;
  uintptr_t size = 0;
  std::string text;
};
DebugReport gReport;
// For a memory report the two values are the address of a text and a size. The text is copied, so
// the test can read it after the callback has returned.
AudioResult RecordingDebugCallback(void*, int32_t kind, uintptr_t first, uintptr_t second) {
  ++gReport.calls;
  gReport.kind = kind;
  if (kind == kAudioDebugMemory) {
    gReport.text = reinterpret_cast<const char*>(first);
    gReport.size = second;
  }
  return kAudioOk;
}

// Each test gets a pool of its own with the recording callbacks. The debug callback and the type
// mask are shared by the whole process, so TearDown puts both back even if a test stopped early.
class AudioPoolCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = CallbackLog{};
    gReport = DebugReport{};
    ASSERT_EQ(pool_.SetCallbacks(&RecordingAlloc, &RecordingRealloc, &RecordingFree), kAudioOk);
  }
  void TearDown() override {
    GetAudioEngineGlobals().SetDebugCallback(nullptr);
    GetAudioEngineGlobals().SetMemoryTypeMask(0xFFFFFFFFu);
  }
  AudioPool pool_;
};

// A request of 100 bytes reaches the callback, the current count and the peak as 100 plus the
// header. Free is given no type, yet its callback must see 0x20, so the pool has to remember the
// type with the block.
TEST_F(AudioPoolCallbacks, HeaderIsAddedAndCountedBothWays) {
  void* block = pool_.Alloc(100, __FILE__, __LINE__, 0x20, false);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);  // aligned for any type
  EXPECT_EQ(gLog.lastAllocSize, 100 + kAudioPoolHeaderSize);
  EXPECT_EQ(gLog.lastAllocType, 0x20u);
  EXPECT_EQ(pool_.GetCurrentBytes(), 100 + kAudioPoolHeaderSize);
  EXPECT_EQ(pool_.Free(block, __FILE__, __LINE__), kAudioOk);
  EXPECT_EQ(pool_.GetCurrentBytes(), 0u);
  EXPECT_EQ(pool_.GetPeakBytes(), 100 + kAudioPoolHeaderSize);
  EXPECT_EQ(gLog.lastFreeType, 0x20u);
}

TEST_F(AudioPoolCallbacks, SecondaryTypeCountsOnlyInItsOwnCounter) {
  void* ordinary = pool_.Alloc(40, __FILE__, __LINE__, 0, false);
  void* secondary = pool_.Alloc(1000, __FILE__, __LINE__, kAudioSecondaryMemoryType, false);
  // The extra 0x200 shows that the secondary type is tested as a bit and not as the whole value.
  // The two requests add up to 1000 + 24 = 1,024 bytes plus two headers.
  void* more = pool_.Alloc(24, __FILE__, __LINE__, kAudioSecondaryMemoryType | 0x200, false);
  EXPECT_EQ(pool_.GetCurrentBytes(), 40 + kAudioPoolHeaderSize);
  EXPECT_EQ(pool_.GetCurrentSecondaryBytes(), 1024 + 2 * kAudioPoolHeaderSize);
  pool_.Free(secondary, __FILE__, __LINE__);
  EXPECT_EQ(pool_.GetCurrentSecondaryBytes(), 24 + kAudioPoolHeaderSize);
  // The secondary peak stays at the sum of both blocks after one of them is freed.
  EXPECT_EQ(pool_.GetPeakSecondaryBytes(), 1024 + 2 * kAudioPoolHeaderSize);
  EXPECT_EQ(pool_.GetCurrentBytes(), 40 + kAudioPoolHeaderSize);
  pool_.Free(ordinary, __FILE__, __LINE__);
  pool_.Free(more, __FILE__, __LINE__);
  EXPECT_EQ(pool_.GetCurrentBytes(), 0u);
  EXPECT_EQ(pool_.GetCurrentSecondaryBytes(), 0u);
}

TEST_F(AudioPoolCallbacks, MemoryTypeMaskAppliesToEveryAllocation) {
  // With the secondary bit masked out, the type 0x4 alone reaches the callback, and the block
  // counts as ordinary memory.
  GetAudioEngineGlobals().SetMemoryTypeMask(~kAudioSecondaryMemoryType);
  void* block = pool_.Alloc(16, __FILE__, __LINE__, kAudioSecondaryMemoryType | 0x4, false);
  EXPECT_EQ(gLog.lastAllocType, 0x4u);
  EXPECT_EQ(pool_.GetCurrentSecondaryBytes(), 0u);
  EXPECT_EQ(pool_.GetCurrentBytes(), 16 + kAudioPoolHeaderSize);
  pool_.Free(block, __FILE__, __LINE__);
}

TEST_F(AudioPoolCallbacks, ClearedAllocationAndReallocationKeepTheCounts) {
  // malloc promises no zeros, so the cleared bytes have to come from the pool.
  auto* block = static_cast<uint8_t*>(pool_.AllocCleared(64, __FILE__, __LINE__, 0));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;
  // Marks the last byte of the old size, which a copy that stops short would lose.
  block[63] = 0x5A;
  block = static_cast<uint8_t*>(pool_.Realloc(block, 4000, __FILE__, __LINE__, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[63], 0x5A);
  // The new size replaces the old one in the count; the 64 bytes are not kept on top of it.
  EXPECT_EQ(pool_.GetCurrentBytes(), 4000 + kAudioPoolHeaderSize);
  // A failing reallocation keeps the block and its accounting.
  gLog.fail = true;
  EXPECT_EQ(pool_.Realloc(block, 8000, __FILE__, __LINE__, 0), nullptr);
  gLog.fail = false;
  EXPECT_EQ(pool_.GetCurrentBytes(), 4000 + kAudioPoolHeaderSize);
  EXPECT_EQ(block[63], 0x5A);
  pool_.Free(block, __FILE__, __LINE__);
  EXPECT_EQ(pool_.GetCurrentBytes(), 0u);
}

TEST_F(AudioPoolCallbacks, FailureIsReportedWithTheRequestedSize) {
  gLog.fail = true;
  EXPECT_EQ(pool_.Alloc(777, "SoundLoader.cpp", 42, 0, false), nullptr);
  EXPECT_EQ(gReport.calls, 0);  // silent without a callback
  // The first failure had no callback to report to. The second reports 777, the size the caller
  // asked for without the header, and neither one may change the count or the peak.
  GetAudioEngineGlobals().SetDebugCallback(&RecordingDebugCallback);
  EXPECT_EQ(pool_.Alloc(777, "SoundLoader.cpp", 42, 0, false), nullptr);
  EXPECT_EQ(gReport.calls, 1);
  EXPECT_EQ(gReport.kind, kAudioDebugMemory);
  EXPECT_EQ(gReport.size, 777u);
  EXPECT_NE(gReport.text.find("SoundLoader.cpp"), std::string::npos);
  EXPECT_NE(gReport.text.find("42"), std::string::npos);
  EXPECT_EQ(pool_.GetCurrentBytes(), 0u);
  EXPECT_EQ(pool_.GetPeakBytes(), 0u);
}

TEST_F(AudioPoolCallbacks, LockIsRecursiveOnItsThread) {
  // The allocation callback calls into the same pool while its lock is held.
  gLog.reenter = &pool_;
  void* block = pool_.Alloc(32, __FILE__, __LINE__, 0, false);
  ASSERT_NE(block, nullptr);
  // One call is the outer request and one the 8-byte request made from inside it. With a lock that
  // is not recursive the inner call would wait for its own thread for ever.
  EXPECT_EQ(gLog.allocs, 2);
  pool_.Free(block, __FILE__, __LINE__);
  EXPECT_EQ(pool_.GetCurrentBytes(), 0u);
}

TEST(AudioPoolEngine, EveryCallerTurnsAFailingPoolIntoOutOfMemory) {
  AudioPool& engine = GetEnginePool();
  // The engine pool has to be empty before its callbacks are changed: a block from one allocator
  // could otherwise be given back through the other.
  ASSERT_EQ(engine.GetCurrentBytes(), 0u) << "an earlier test left engine blocks behind";
  gLog = CallbackLog{};
  gLog.fail = true;
  ASSERT_EQ(engine.SetCallbacks(&RecordingAlloc, &RecordingRealloc, &RecordingFree), kAudioOk);
  AudioLock* lock = nullptr;
  EXPECT_EQ(LockCreate(&lock, false), kAudioOutOfMemory);
  AudioSemaphore* semaphore = nullptr;
  EXPECT_EQ(SemaphoreCreate(&semaphore), kAudioOutOfMemory);
  EXPECT_EQ(TextDuplicate("name"), nullptr);
  SpectrumAnalyser* analyser = nullptr;
  EXPECT_EQ(GetAudioEngineGlobals().GetSpectrumAnalyser(&analyser), kAudioOutOfMemory);
  EXPECT_EQ(GetAudioEngineGlobals().IncrementInitCount(), kAudioOutOfMemory);
  // The failed increment must leave the count at 0, or the engine would pass for initialised.
  EXPECT_EQ(GetAudioEngineGlobals().GetInitCount(), 0);
  AudioThread thread;
  EXPECT_EQ(thread.Start("starved", nullptr, nullptr, 0, 0, 0, true, 0, nullptr), kAudioOutOfMemory);
  EXPECT_FALSE(thread.IsRunning());
  // The recording callbacks are taken out again here, since later tests use the same engine pool.
  ASSERT_EQ(engine.SetCallbacks(nullptr, nullptr, nullptr), kAudioOk);
  EXPECT_EQ(LockCreate(&lock, true), kAudioOk);  // the static lock needs no memory
  EXPECT_EQ(LockDelete(lock, true), kAudioOk);
}

// The second acquire must return the same block and raise the count to 2. The first release keeps
// the block and the second frees it, which brings the engine pool back to its earlier count.
TEST(AudioPoolEngine, SharedBlockLivesFromFirstAcquireToLastRelease) {
  AudioSharedBlock shared;
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  void* first = shared.Acquire(16384, __FILE__, __LINE__);
  void* second = shared.Acquire(16384, __FILE__, __LINE__);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(shared.GetReferenceCount(), 2);
  shared.Release(__FILE__, __LINE__);
  EXPECT_EQ(shared.GetBlock(), first);
  shared.Release(__FILE__, __LINE__);
  EXPECT_EQ(shared.GetBlock(), nullptr);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

// A pool over 100 blocks of 256 bytes. Allocations are made through Take and given back through
// Give, which keep the list of live descriptors that TearDown frees. The region is declared before
// the pool and so outlives it.
class AudioPoolFixedBlocks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pool_.UseFixedBlocks(region_.data(), kBlocks, 256), kAudioOk); }
  void TearDown() override {
    // Descriptors live in the engine pool: give back what a test kept.
    for (AudioPoolRun* run : taken_) pool_.Free(run, __FILE__, __LINE__);
    EXPECT_EQ(pool_.Reset(), kAudioOk);
  }
  // A refused request is not listed, so tests can ask for too much and TearDown has nothing to
  // free for it.
  AudioPoolRun* Take(size_t size) {
    auto* run = static_cast<AudioPoolRun*>(pool_.Alloc(size, __FILE__, __LINE__, 0, false));
    if (run != nullptr) taken_.push_back(run);
    return run;
  }
  // Taken off the list first, or TearDown would free the same descriptor a second time.
  void Give(AudioPoolRun* run) {
    std::erase(taken_, run);
    pool_.Free(run, __FILE__, __LINE__);
  }

  std::vector<AudioPoolRun*> taken_;

  static constexpr int32_t kBlocks = 100;
  std::vector<uint8_t> region_ = std::vector<uint8_t>(kBlocks * 256);
  AudioPool pool_;
};

// 257 bytes need two blocks but count as 257, so the peak with both runs is 257 + 256 = 513. The
// hint moves past each run and drops back to 0 when the run at the start is freed, while block 2
// is still in use.
TEST_F(AudioPoolFixedBlocks, SizesRoundUpToWholeBlocksAndTheHintReturnsOnFree) {
  AudioPoolRun* first = Take(257);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->firstBlock, 0);
  EXPECT_EQ(first->size, 257u);
  EXPECT_TRUE(pool_.IsBlockUsed(0));
  EXPECT_TRUE(pool_.IsBlockUsed(1));
  EXPECT_FALSE(pool_.IsBlockUsed(2));
  EXPECT_EQ(pool_.GetFirstFreeHint(), 2);
  EXPECT_EQ(pool_.GetCurrentBytes(), 257u);  // the requested size
  EXPECT_EQ(pool_.GetBlockAddress(first), region_.data());
  AudioPoolRun* second = Take(256);
  EXPECT_EQ(second->firstBlock, 2);
  EXPECT_EQ(pool_.GetFirstFreeHint(), 3);
  Give(first);
  EXPECT_EQ(pool_.GetFirstFreeHint(), 0);
  EXPECT_FALSE(pool_.IsBlockUsed(0));
  EXPECT_FALSE(pool_.IsBlockUsed(1));
  EXPECT_EQ(pool_.GetCurrentBytes(), 256u);
  Give(second);
  EXPECT_EQ(pool_.GetCurrentBytes(), 0u);
  EXPECT_EQ(pool_.GetPeakBytes(), 513u);
}

// The used marks are kept in 32-bit words, so the runs are placed around block 32. The runs of 30,
// 5 and 29 blocks fill 0-63, two whole words. After the head is freed, 31 blocks do not fit in its
// 30, and the search has to pass the rest and take 64-94.
TEST_F(AudioPoolFixedBlocks, RunsCrossWordBoundariesAndSkipFullWords) {
  AudioPoolRun* head = Take(30 * 256);   // blocks 0-29
  AudioPoolRun* across = Take(5 * 256);  // blocks 30-34 cross into the second word
  ASSERT_NE(across, nullptr);
  EXPECT_EQ(across->firstBlock, 30);
  AudioPoolRun* fill = Take(29 * 256);   // 35-63: both words now full
  EXPECT_EQ(fill->firstBlock, 35);
  Give(head);
  AudioPoolRun* big = Take(31 * 256);    // does not fit in 0-29: found after the full word
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->firstBlock, 64);
  AudioPoolRun* low = Take(10 * 256);    // back in the freed head
  EXPECT_EQ(low->firstBlock, 0);
  EXPECT_EQ(pool_.GetFirstFreeHint(), 10);
  EXPECT_EQ(Take(21 * 256), nullptr);    // 20 free at 10-29, 5 at 95-99
  AudioPoolRun* tail = Take(5 * 256);
  EXPECT_EQ(tail->firstBlock, 10);
  // Blocks 0-14 are used by now, so the first five free ones start at 15, and from 30 on they
  // start at 95. A count of 0 gives 0 although block 0 is taken, and a negative count gives -1.
  EXPECT_EQ(pool_.FindFreeRun(0, kBlocks, 5), 15);
  EXPECT_EQ(pool_.FindFreeRun(30, kBlocks, 5), 95);
  EXPECT_EQ(pool_.FindFreeRun(0, kBlocks, 0), 0);
  EXPECT_EQ(pool_.FindFreeRun(0, kBlocks, -1), -1);
}

// A run that cannot grow where it is moves, but its descriptor stays, so callers must ask it for
// the block again. Once blocks 1-3 are freed, 0-3 could hold the four blocks too; the run still
// stays at 4 and takes 4-7.
TEST_F(AudioPoolFixedBlocks, ReallocationKeepsTheDescriptorAndPrefersTheSameStart) {
  AudioPoolRun* run = Take(256);
  AudioPoolRun* after = Take(256 * 3);
  ASSERT_EQ(after->firstBlock, 1);
  AudioPoolRun* grown = static_cast<AudioPoolRun*>(pool_.Realloc(run, 512, __FILE__, __LINE__, 0));
  EXPECT_EQ(grown, run);  // the descriptor keeps its address
  EXPECT_EQ(run->firstBlock, 4);  // block 1 is taken: the first free run from the hint
  EXPECT_FALSE(pool_.IsBlockUsed(0));
  Give(after);
  EXPECT_EQ(pool_.Realloc(run, 256 * 4, __FILE__, __LINE__, 0), run);
  EXPECT_EQ(run->firstBlock, 4);  // grows where it is
  EXPECT_EQ(pool_.GetCurrentBytes(), 1024u);
  Give(run);
}

// The region is large enough for four blocks of 256 bytes, so the refusal comes from the pool
// being the engine's. The fresh pool is refused for its count of zero blocks.
TEST(AudioPoolModes, TheEnginePoolNeverTakesFixedBlocks) {
  uint8_t region[1024];
  EXPECT_EQ(GetEnginePool().UseFixedBlocks(region, 4, 256), kAudioInvalidArgument);
  AudioPool pool;
  EXPECT_EQ(pool.UseFixedBlocks(region, 0, 256), kAudioInvalidArgument);
}

TEST(AudioPoolModes, HeapModeCountsUsableSizes) {
  std::vector<uint8_t> block(1 << 20);
  AudioPool pool;
  ASSERT_EQ(pool.UseBlock(block.data(), block.size()), kAudioOk);
  void* a = pool.Alloc(100, __FILE__, __LINE__, 0, true);
  ASSERT_NE(a, nullptr);
  EXPECT_GE(static_cast<uint8_t*>(a), block.data());
  EXPECT_LT(static_cast<uint8_t*>(a), block.data() + block.size());
  // 100 bytes and the 8-byte size word make 108, rounded up to 112. The later 1,000 bytes make
  // 1,008, already a multiple of 16, so the count is exactly 1,000.
  EXPECT_EQ(pool.GetCurrentBytes(), 104u);  // a 112-byte chunk less its size word
  void* b = pool.Realloc(a, 1000, __FILE__, __LINE__, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool.GetCurrentBytes(), 1000u);
  pool.Free(b, __FILE__, __LINE__);
  EXPECT_EQ(pool.GetCurrentBytes(), 0u);
  EXPECT_EQ(pool.Reset(), kAudioOk);
}

// Several threads on one pool: the lock keeps the blocks and the counts
// whole.
TEST(AudioPoolConcurrency, ThreadsAllocateAndFreeOnOnePool) {
  // Mode 0 runs the pool as constructed, mode 1 over a block of its own.
  for (int mode = 0; mode < 2; ++mode) {
    // At most 4 threads hold 32 blocks of up to 4,015 bytes, about 514,000 bytes in all. 8 MiB
    // leaves ample room, so a null result means a fault and not a full heap. Declared before the
    // pool, the storage also outlives it.
    std::vector<uint8_t> heap(8 << 20);
    AudioPool pool;
    if (mode == 1) {
      ASSERT_EQ(pool.UseBlock(heap.data(), heap.size()), kAudioOk);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&pool, t] {
        // A fixed seed for each thread keeps its sequence of requests the same from run to run;
        // how the threads interleave still varies.
        std::mt19937 random(1234u + static_cast<unsigned>(t));
        std::vector<std::pair<uint8_t*, size_t>> live;
        for (int i = 0; i < 3000; ++i) {
          // Below 32 blocks about two steps in three allocate. An empty list always does, so the
          // other branch has a block to pick.
          if (live.size() < 32 && (random() % 3 != 0 || live.empty())) {
            const size_t size = 16 + random() % 4000;
            auto* block = static_cast<uint8_t*>(pool.Alloc(size, __FILE__, __LINE__, 0, false));
            ASSERT_NE(block, nullptr);
            // Each thread fills its blocks with its own number, so a block handed to two threads
            // shows up as a wrong value. The check reads every 97th byte from the first, right
            // before the free.
            std::memset(block, t + 1, size);
            live.emplace_back(block, size);
          } else {
            const size_t at = random() % live.size();
            for (size_t k = 0; k < live[at].second; k += 97) ASSERT_EQ(live[at].first[k], t + 1);
            pool.Free(live[at].first, __FILE__, __LINE__);
            live.erase(live.begin() + static_cast<long>(at));
          }
        }
        for (auto& [block, size] : live) pool.Free(block, __FILE__, __LINE__);
      });
    }
    // The counts are read after all threads have ended, so no block is still on its way.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(pool.GetCurrentBytes(), 0u) << "mode " << mode;
    EXPECT_GT(pool.GetPeakBytes(), 0u);
  }
}

}  // namespace
}  // namespace orrery::audio_pool_tests
