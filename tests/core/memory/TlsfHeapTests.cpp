/*
 * Tests a heap that carves blocks out of one caller-supplied buffer, with the heap's control data
 * at its front and the pool after it. Most tests build a PoolMemory, allocate, free or reallocate,
 * then compare a Walk snapshot of the block layout with the expected one and ask Check for
 * consistency, where 0 means sound. Byte patterns written with Fill and read back with Holds show
 * whether user data survived. Log output is observed through a process-wide hook that LogCapture
 * installs, so the captured lines are shared state and captures must not overlap.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/TlsfHeap.h"

namespace tlsf_heap_tests {

using namespace orrery;
using ::testing::HasSubstr;

namespace {

// Bytes of header between the data of two neighbouring blocks. Merging two blocks gains this much,
// because the upper block's header becomes usable space.
constexpr size_t kOverhead = TlsfHeap::kHeaderOverhead;

// Memory handed to a heap; released with the test.
struct PoolMemory {
  // The heap is built from memory, so memory must stay declared before heap: members are
  // initialised in declaration order. When the size is out of range heap is null, and PoolSize
  // must not be called.
  explicit PoolMemory(size_t bytes)
      : memory(std::malloc(bytes)), heap(TlsfHeap::CreateWithPool(memory, bytes)) {}
  // The heap's control data lives inside this buffer, so freeing the buffer ends the heap and
  // every block still allocated from it.
  ~PoolMemory() { std::free(memory); }
  PoolMemory(const PoolMemory&) = delete;
  PoolMemory& operator=(const PoolMemory&) = delete;
  size_t PoolSize() const {
    return static_cast<const unsigned char*>(heap->PoolEnd()) -
           static_cast<const unsigned char*>(heap->PoolBegin());
  }
  void* memory;
  TlsfHeap* heap;
};

// One entry of a pool snapshot. Equality covers address, size and state, so comparing two
// snapshots detects any change of layout.
struct WalkedBlock {
  void* data;
  size_t size;
  bool used;
  bool operator==(const WalkedBlock& other) const {
    return data == other.data && size == other.size && used == other.used;
  }
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so it must
// stay in the same namespace as WalkedBlock.
void PrintTo(const WalkedBlock& block, std::ostream* out) {
  *out << "{" << block.data << ", " << block.size << (block.used ? ", used}" : ", free}");
}

// Snapshot of the pool, lowest address first. The callback captures nothing and receives the
// vector through the user pointer.
std::vector<WalkedBlock> Walk(TlsfHeap* heap) {
  std::vector<WalkedBlock> blocks;
  heap->WalkPool(
      [](void* data, size_t size, bool used, void* user) {
        static_cast<std::vector<WalkedBlock>*>(user)->push_back({data, size, used});
      },
      &blocks);
  return blocks;
}

// Collects the lines written to the log while it lives.
std::vector<std::string> gLogLines;
// The hook has no user argument, which is why the lines go into a global. Text beyond 511
// characters is cut off.
void CaptureLine(int, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  gLogLines.emplace_back(text);
}
struct LogCapture {
  // Clearing first drops lines left by an earlier capture, since the destructor removes the hook
  // but keeps the lines.
  LogCapture() {
    gLogLines.clear();
    SetLogLineHook(&CaptureLine);
  }
  ~LogCapture() { SetLogLineHook(nullptr); }
};

void Fill(void* data, size_t size, unsigned char value) { std::memset(data, value, size); }
bool Holds(const void* data, size_t size, unsigned char value) {
  auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

}  // namespace

TEST(TlsfHeap, CreateWithPoolNeedsRoomForOneMinimumBlock) {
  EXPECT_EQ(TlsfHeap::ControlSize(), 6280u);
  EXPECT_EQ(TlsfHeap::MinimumMemorySize(), 6320u);
  {
    LogCapture capture;
    // One byte under the minimum. The constructor makes the failing call, so the capture has to
    // exist before this object.
    PoolMemory tooSmall(6319);
    EXPECT_EQ(tooSmall.heap, nullptr);
    ASSERT_EQ(gLogLines.size(), 1u);
    EXPECT_THAT(gLogLines[0], HasSubstr("6320"));
    EXPECT_THAT(gLogLines[0], HasSubstr(std::to_string(TlsfHeap::MaximumMemorySize())));
  }
  PoolMemory smallest(6320);
  ASSERT_NE(smallest.heap, nullptr);
  // 6320 - 6280 leaves 40 bytes: 24 for the one block and 16 of pool overhead.
  ASSERT_EQ(Walk(smallest.heap),
            (std::vector<WalkedBlock>{{const_cast<void*>(smallest.heap->PoolBegin()), 24, false}}));
  void* only = smallest.heap->Allocate(1);
  EXPECT_EQ(only, smallest.heap->PoolBegin());
  EXPECT_EQ(TlsfHeap::BlockSize(only), 24u);
  EXPECT_EQ(smallest.heap->Allocate(1), nullptr);
  smallest.heap->Free(only);
  EXPECT_EQ(smallest.heap->Check(), 0);
}

TEST(TlsfHeap, PoolMustStayBelowTheMaximumBlockSize) {
  // Only the pages the heap writes are touched, so a full-size pool is cheap.
  const size_t largest = TlsfHeap::MaximumMemorySize();
  EXPECT_EQ(largest, TlsfHeap::ControlSize() + TlsfHeap::kPoolOverhead + TlsfHeap::kMaxBlockSize - 8);
  // Eight bytes over the limit, so the constructor's own attempt fails and pool.heap is null. That
  // happens before the capture starts, which therefore sees one line from the explicit call below.
  PoolMemory pool(largest + 8);
  ASSERT_NE(pool.memory, nullptr);
  {
    LogCapture capture;
    EXPECT_EQ(TlsfHeap::CreateWithPool(pool.memory, largest + 8), nullptr);
    EXPECT_EQ(gLogLines.size(), 1u);
  }
  TlsfHeap* heap = TlsfHeap::CreateWithPool(pool.memory, largest);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(Walk(heap).size(), 1u);
  EXPECT_EQ(Walk(heap)[0].size, TlsfHeap::kMaxBlockSize - 8);
  // Rounding a request up to its class must not index past the last class.
  EXPECT_EQ(heap->Allocate(TlsfHeap::kMaxBlockSize - 8), nullptr);
  // Staying 16 MiB under the limit leaves room for the rounding, so the search still reaches the
  // single free block.
  void* big = heap->Allocate(TlsfHeap::kMaxBlockSize - (size_t{1} << 24));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(heap->Check(), 0);
  heap->Free(big);
  EXPECT_EQ(heap->Check(), 0);
}

TEST(TlsfHeap, RequestsOutsideTheBlockRangeFailCleanly) {
  PoolMemory pool(64 * 1024);
  ASSERT_NE(pool.heap, nullptr);
  const size_t poolSize = pool.PoolSize();
  // poolSize equals the one free block, yet fails because the search rounds up to the next class.
  // SIZE_MAX - 7 is already a multiple of 8 and SIZE_MAX would wrap to 0 when aligned, so both
  // probe overflow.
  for (size_t size : {size_t{0}, poolSize, TlsfHeap::kMaxBlockSize - 1, TlsfHeap::kMaxBlockSize,
                      TlsfHeap::kMaxBlockSize + 1, SIZE_MAX / 2, SIZE_MAX - 7, SIZE_MAX}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(pool.heap->Allocate(size), nullptr);
  }
  EXPECT_EQ(pool.heap->Reallocate(nullptr, 0), nullptr);
  EXPECT_EQ(Walk(pool.heap),
            (std::vector<WalkedBlock>{{const_cast<void*>(pool.heap->PoolBegin()), poolSize, false}}));
  EXPECT_EQ(pool.heap->Check(), 0);
}

TEST(TlsfHeap, SmallRequestsTakeMinimumAlignedBlocks) {
  PoolMemory pool(64 * 1024);
  struct Case {
    size_t request;
    size_t blockSize;
  };
  // Sizes round up to a multiple of 8 with a floor of 24: 1 gives 24, 25 gives 32, 100 gives 104.
  // The block is trimmed to that size, not to the rounded-up class used for the search.
  for (const Case& c : {Case{1, 24}, Case{24, 24}, Case{25, 32}, Case{100, 104}, Case{1000, 1000}}) {
    SCOPED_TRACE(c.request);
    void* block = pool.heap->Allocate(c.request);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % TlsfHeap::kAlignment, 0u);
    EXPECT_EQ(TlsfHeap::BlockSize(block), c.blockSize);
    EXPECT_TRUE(TlsfHeap::IsUsedBlock(block));
  }
  EXPECT_EQ(pool.heap->Check(), 0);
}

TEST(TlsfHeap, NeighboursFreedInEitherOrderMergeIntoOneBlock) {
  for (bool lowerFirst : {true, false}) {
    SCOPED_TRACE(lowerFirst);
    PoolMemory pool(16 * 1024);
    void* a = pool.heap->Allocate(100);
    void* b = pool.heap->Allocate(200);
    // Stays allocated as a barrier, so the merged a and b cannot also join the free tail. That
    // leaves three blocks: merged, c, tail.
    void* c = pool.heap->Allocate(300);
    ASSERT_TRUE(a && b && c);
    pool.heap->Free(lowerFirst ? a : b);
    pool.heap->Free(lowerFirst ? b : a);
    std::vector<WalkedBlock> blocks = Walk(pool.heap);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], (WalkedBlock{a, 104 + kOverhead + 200, false}));
    EXPECT_EQ(blocks[1], (WalkedBlock{c, 304, true}));
    EXPECT_FALSE(blocks[2].used);
    EXPECT_EQ(pool.heap->Check(), 0);
    // The merged block serves a request that needs both.
    EXPECT_EQ(pool.heap->Allocate(300), a);
  }
}

TEST(TlsfHeap, RandomStormStaysConsistentAndEndsAsOneFreeBlock) {
  PoolMemory pool(1 << 20);
  ASSERT_NE(pool.heap, nullptr);
  struct Live {
    unsigned char* data;
    size_t size;
    unsigned char fill;
  };
  std::vector<Live> live;
  // The fixed seed repeats the same sequence of operations on each run, so a failing step number
  // can be reproduced.
  std::mt19937 random(1234);
  auto randomSize = [&]() -> size_t {
    // About one request in 16 may reach 65536 bytes, the others at most 4096. The added 1 keeps 0
    // out, since reallocating to 0 would free the block.
    return random() % 16 == 0 ? 1 + random() % 65536 : 1 + random() % 4096;
  };
  for (int step = 0; step < 20000; ++step) {
    unsigned char fill = static_cast<unsigned char>(step);
    unsigned choice = random() % 8;
    // Choices 0 to 3 allocate, 4 to 6 free and 7 reallocates. Below 20 live blocks it allocates
    // regardless, so the pick from live never sees an empty list.
    if (live.size() < 20 || choice < 4) {
      size_t size = randomSize();
      auto* data = static_cast<unsigned char*>(pool.heap->Allocate(size));
      if (data == nullptr) continue;  // the pool is full for now
      ASSERT_GE(TlsfHeap::BlockSize(data), size);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % TlsfHeap::kAlignment, 0u);
      Fill(data, size, fill);
      live.push_back({data, size, fill});
    } else {
      size_t index = random() % live.size();
      Live& entry = live[index];
      // Checking the pattern before the block is released or resized reveals whether another
      // operation wrote into it.
      ASSERT_TRUE(Holds(entry.data, entry.size, entry.fill)) << "step " << step;
      if (choice < 7) {
        pool.heap->Free(entry.data);
        // Order does not matter here, so the last entry fills the gap. The entry reference must
        // not be used after this.
        live[index] = live.back();
        live.pop_back();
      } else {
        size_t size = randomSize();
        auto* moved = static_cast<unsigned char*>(pool.heap->Reallocate(entry.data, size));
        if (moved == nullptr) continue;  // the old block stays
        // Only the smaller of the two sizes is preserved. The old size and fill are needed here,
        // so the entry is updated afterwards.
        ASSERT_TRUE(Holds(moved, std::min(size, entry.size), entry.fill)) << "step " << step;
        Fill(moved, size, fill);
        entry = {moved, size, fill};
      }
    }
    if (step % 500 == 0) {
      ASSERT_EQ(pool.heap->Check(), 0) << "step " << step;
    }
  }
  for (const Live& entry : live) {
    ASSERT_TRUE(Holds(entry.data, entry.size, entry.fill));
    pool.heap->Free(entry.data);
  }
  EXPECT_EQ(pool.heap->Check(), 0);
  EXPECT_EQ(Walk(pool.heap),
            (std::vector<WalkedBlock>{{const_cast<void*>(pool.heap->PoolBegin()), pool.PoolSize(), false}}));
}

TEST(TlsfHeap, ReallocateGrowsIntoTheFollowingFreeBlockInPlace) {
  PoolMemory pool(16 * 1024);
  void* a = pool.heap->Allocate(64);
  void* b = pool.heap->Allocate(64);
  void* c = pool.heap->Allocate(64);
  Fill(a, 64, 0x11);
  Fill(c, 64, 0x33);
  pool.heap->Free(b);
  // c keeps the freed b apart from the tail, so a can reach 64 + kOverhead + 64 bytes, enough for
  // 120 without moving.
  EXPECT_EQ(pool.heap->Reallocate(a, 120), a);
  EXPECT_GE(TlsfHeap::BlockSize(a), 120u);
  EXPECT_TRUE(Holds(a, 64, 0x11));
  EXPECT_TRUE(Holds(c, 64, 0x33));
  EXPECT_EQ(pool.heap->Check(), 0);
}

TEST(TlsfHeap, ReallocateThatDoesNotFitMovesTheDataAndFreesTheOldBlock) {
  PoolMemory pool(16 * 1024);
  void* a = pool.heap->Allocate(64);
  void* b = pool.heap->Allocate(64);
  Fill(a, 64, 0x5A);
  // b is in use right behind a, so a cannot grow and the data has to move. b also keeps the freed
  // a a separate 64-byte block.
  void* moved = pool.heap->Reallocate(a, 1000);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, a);
  EXPECT_TRUE(Holds(moved, 64, 0x5A));
  std::vector<WalkedBlock> blocks = Walk(pool.heap);
  EXPECT_EQ(blocks[0], (WalkedBlock{a, 64, false}));
  EXPECT_EQ(blocks[1], (WalkedBlock{b, 64, true}));
  EXPECT_EQ(pool.heap->Check(), 0);
}

TEST(TlsfHeap, ReallocateThatCannotBeServedKeepsTheBlock) {
  PoolMemory pool(16 * 1024);
  void* a = pool.heap->Allocate(100);
  Fill(a, 100, 0x77);
  std::vector<WalkedBlock> before = Walk(pool.heap);
  for (size_t size : {size_t{64 * 1024}, TlsfHeap::kMaxBlockSize, SIZE_MAX - 7, SIZE_MAX}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(pool.heap->Reallocate(a, size), nullptr);
    // An unchanged snapshot shows that a failed call neither released a nor left a partial split
    // behind.
    EXPECT_EQ(Walk(pool.heap), before);
  }
  EXPECT_TRUE(Holds(a, 100, 0x77));
  EXPECT_EQ(pool.heap->Check(), 0);
}

TEST(TlsfHeap, ShrinkingSplitsTheTailAndMergesItWithAFreeNeighbour) {
  PoolMemory pool(16 * 1024);
  void* a = pool.heap->Allocate(1000);
  Fill(a, 1000, 0x42);
  // The block drops from 1000 to 104 bytes, and the cut-off part joins the free tail. Two blocks
  // with one header between them remain, hence the expected size of the second.
  EXPECT_EQ(pool.heap->Reallocate(a, 100), a);
  EXPECT_TRUE(Holds(a, 100, 0x42));
  std::vector<WalkedBlock> blocks = Walk(pool.heap);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], (WalkedBlock{a, 104, true}));
  EXPECT_EQ(blocks[1].size, pool.PoolSize() - 104 - kOverhead);
  EXPECT_EQ(pool.heap->Check(), 0);
  // Reallocating to 0 frees.
  EXPECT_EQ(pool.heap->Reallocate(a, 0), nullptr);
  EXPECT_EQ(Walk(pool.heap).size(), 1u);
}

TEST(TlsfHeap, FreeIgnoresNullAndBlocksThatAreAlreadyFree) {
  PoolMemory pool(16 * 1024);
  void* a = pool.heap->Allocate(64);
  // Keeps the freed a from merging forward, so its header can still be inspected and the second
  // Free leaves the layout unchanged.
  void* b = pool.heap->Allocate(64);
  pool.heap->Free(nullptr);
  pool.heap->Free(a);
  EXPECT_FALSE(TlsfHeap::IsUsedBlock(a));
  std::vector<WalkedBlock> before = Walk(pool.heap);
  pool.heap->Free(a);
  EXPECT_EQ(Walk(pool.heap), before);
  EXPECT_EQ(pool.heap->Check(), 0);
  pool.heap->Free(b);
}

TEST(TlsfHeap, CheckCountsDamagedHeaders) {
  PoolMemory pool(16 * 1024);
  void* a = pool.heap->Allocate(64);
  void* b = pool.heap->Allocate(64);
  // Freeing a sets the flag in b's header that the first damage clears.
  pool.heap->Free(a);
  ASSERT_EQ(pool.heap->Check(), 0);
  // b's size word sits just in front of its data; its bit 1 says "the
  // previous block is free".
  auto* sizeWord = reinterpret_cast<size_t*>(static_cast<unsigned char*>(b) - sizeof(size_t));
  // The word holds the size together with the flag bits, so writing it back undoes either damage
  // completely.
  const size_t saved = *sizeWord;
  *sizeWord &= ~size_t{2};
  EXPECT_LT(pool.heap->Check(), 0);
  // A size that runs past the pool stops the walk instead of leaving it.
  *sizeWord = saved + (size_t{1} << 24);
  // 16 MiB added to a block in a 16 KiB pool puts its end far outside.
  EXPECT_LT(pool.heap->Check(), 0);
  *sizeWord = saved;
  EXPECT_EQ(pool.heap->Check(), 0);
}

TEST(TlsfHeap, DefaultWalkerPrintsOneLinePerBlock) {
  PoolMemory pool(16 * 1024);
  void* a = pool.heap->Allocate(64);
  LogCapture capture;
  // Without a callback the walk logs each block instead: here the allocated one, then the free
  // tail.
  pool.heap->WalkPool(nullptr, nullptr);
  ASSERT_EQ(gLogLines.size(), 2u);
  EXPECT_THAT(gLogLines[0], HasSubstr("used"));
  EXPECT_THAT(gLogLines[1], HasSubstr("free"));
  pool.heap->Free(a);
}

}  // namespace tlsf_heap_tests
