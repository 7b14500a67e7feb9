// One mixed allocation workload through the persistent-label heap, the
// per-thread stack allocator, glibc malloc and mimalloc, at 1 and 4 threads.
//
// Workload of one iteration (per thread): 512 blocks of uniformly random
// sizes from 8 to 4096 bytes are allocated (the first byte of each is
// written), then a random half of them is freed in random order, then the
// rest is freed newest first. The last phase is what a stack allocator
// likes (LIFO); the random half is not, and the stack allocator only marks
// those entries until the newer ones above them go. Every allocator gets the
// same sizes and the same order; every request asks for 16-byte alignment,
// which is what malloc and mimalloc always give. At 4 threads each thread
// runs its own rounds at once; compare the Time column (wall time) across
// allocators.
//
// mimalloc is loaded with dlopen(RTLD_LOCAL) instead of being linked:
// Debian's libmimalloc exports malloc, free and __libc_malloc, so linking it
// would replace the C runtime allocator of the whole process and the Malloc
// case (and the pools of our own heaps) would run on mimalloc. main() checks
// with dladdr that malloc still comes from the C library.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/memory/StackAllocator.h"

namespace {

using namespace orrery;

constexpr int kBlocksPerRound = 512;
constexpr uint32_t kMinSize = 8;
constexpr uint32_t kMaxSize = 4096;
constexpr size_t kAlignment = 16;
constexpr AllocationLabel kPersistentLabel = kLabelDefault;     // heap A
constexpr AllocationLabel kTemporaryLabel = kLabelTempScratch;  // the thread's stack allocator
// All 512 blocks live at once at most: 512 x (4096 + header + pad) < 2.2 MB.
constexpr size_t kStackBlockBytes = 4 << 20;

using MallocFunction = void* (*)(size_t);
using FreeFunction = void (*)(void*);
MallocFunction gMiMalloc = nullptr;
FreeFunction gMiFree = nullptr;

struct Workload {
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> randomHalf;  // indices freed first, in this order
};

Workload MakeWorkload(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> size(kMinSize, kMaxSize);
  Workload workload;
  for (int i = 0; i < kBlocksPerRound; ++i) workload.sizes.push_back(size(random));
  std::vector<uint32_t> order(kBlocksPerRound);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), random);
  workload.randomHalf.assign(order.begin(), order.begin() + kBlocksPerRound / 2);
  return workload;
}

template <typename Allocate, typename Free>
void RunRound(const Workload& workload, void** slots, Allocate allocate, Free free) {
  for (int i = 0; i < kBlocksPerRound; ++i) {
    void* block = allocate(workload.sizes[i]);
    *static_cast<unsigned char*>(block) = 1;
    benchmark::DoNotOptimize(block);
    slots[i] = block;
  }
  for (uint32_t index : workload.randomHalf) {
    free(slots[index]);
    slots[index] = nullptr;
  }
  for (int i = kBlocksPerRound - 1; i >= 0; --i) {
    if (slots[i] != nullptr) free(slots[i]);
  }
  benchmark::ClobberMemory();
}

template <typename Allocate, typename Free>
void RunBenchmark(benchmark::State& state, Allocate allocate, Free free) {
  Workload workload = MakeWorkload(1000u + static_cast<uint32_t>(state.thread_index()));
  std::vector<void*> slots(kBlocksPerRound);
  for (auto _ : state) RunRound(workload, slots.data(), allocate, free);
  state.SetItemsProcessed(state.iterations() * kBlocksPerRound * 2);
}

void BM_LockedHeap(benchmark::State& state) {
  RunBenchmark(
      state,
      [](size_t size) {
        return LabeledAllocAligned(size, kAlignment, kPersistentLabel, 0, __FILE__, __LINE__);
      },
      [](void* block) { LabeledFree(block, kPersistentLabel); });
}

void BM_StackAllocator(benchmark::State& state) {
  // Benchmark threads are made for each run: give each its stack allocator
  // and take it away again at the end.
  struct ThreadStack {
    ThreadStack() { GetMemoryManager().ThreadInitialize(kStackBlockBytes); }
    ~ThreadStack() { GetMemoryManager().ThreadCleanup(); }
  } threadStack;
  StackAllocator* stack = ThreadTempAllocator::GetThreadStack();
  if (stack == nullptr) {
    state.SkipWithError("no stack allocator on this thread");
    return;
  }
  // The whole round must fit in the stack block, or part of it would be
  // measuring the heap behind the stack allocator.
  Workload workload = MakeWorkload(1000u + static_cast<uint32_t>(state.thread_index()));
  size_t needed = 0;
  // Per entry: the header rounded up to the alignment, the caller's bytes
  // and at most alignment - 1 bytes of rounding in front.
  size_t headerOffset = (StackAllocator::kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
  for (uint32_t size : workload.sizes) needed += headerOffset + size + kAlignment - 1;
  if (needed > stack->GetBlockSize()) {
    state.SkipWithError("stack block too small for the workload");
    return;
  }
  RunBenchmark(
      state,
      [](size_t size) {
        return LabeledAllocAligned(size, kAlignment, kTemporaryLabel, 0, __FILE__, __LINE__);
      },
      [](void* block) { LabeledFree(block, kTemporaryLabel); });
}

// The floor the stack allocator is measured against: a pointer bump into the
// same size of block with the same 16-byte rounding, no header, no
// statistics, and frees that do nothing until the round resets the block.
// It touches the same first byte of every block, so what is left between
// it and the stack allocator is the stack's own bookkeeping.
void BM_BumpPointer(benchmark::State& state) {
  struct Bump {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kStackBlockBytes + kAlignment);
    uintptr_t start = (reinterpret_cast<uintptr_t>(bytes.data()) + kAlignment - 1) & ~(kAlignment - 1);
    uintptr_t next = start;
    uint32_t live = 0;
  };
  static thread_local Bump* tBump = nullptr;
  Bump bump;
  tBump = &bump;
  RunBenchmark(
      state,
      [](size_t size) {
        Bump& b = *tBump;
        void* block = reinterpret_cast<void*>(b.next);
        b.next += (size + kAlignment - 1) & ~(kAlignment - 1);
        b.live += 1;
        return block;
      },
      [](void*) {
        Bump& b = *tBump;
        if (--b.live == 0) b.next = b.start;
      });
  tBump = nullptr;
}

void BM_Malloc(benchmark::State& state) {
  RunBenchmark(
      state, [](size_t size) { return std::malloc(size); }, [](void* block) { std::free(block); });
}

void BM_Mimalloc(benchmark::State& state) {
  RunBenchmark(
      state, [](size_t size) { return gMiMalloc(size); }, [](void* block) { gMiFree(block); });
}

const char* LibraryOf(const void* symbol) {
  Dl_info info;
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "(unknown)";
  return info.dli_fname;
}

bool LoadMimalloc() {
#ifdef ORRERY_MIMALLOC_LIBRARY
  const char* path = ORRERY_MIMALLOC_LIBRARY;
#else
  const char* path = "libmimalloc.so.2";
#endif
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "mimalloc not loaded (%s): the Mimalloc cases are left out\n", dlerror());
    return false;
  }
  gMiMalloc = reinterpret_cast<MallocFunction>(dlsym(library, "mi_malloc"));
  gMiFree = reinterpret_cast<FreeFunction>(dlsym(library, "mi_free"));
  return gMiMalloc != nullptr && gMiFree != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // The player always runs several threads, and glibc drops its locks while
  // a process has never had a second thread; start one so that every case,
  // whatever runs first, measures the allocators in their threaded mode.
  std::thread([] {}).join();
  bool haveMimalloc = LoadMimalloc();
  // The Malloc case must measure the C library's allocator.
  const char* mallocLibrary = LibraryOf(dlsym(RTLD_DEFAULT, "malloc"));
  if (std::strstr(mallocLibrary, "libc.so") == nullptr) {
    std::fprintf(stderr, "malloc comes from %s, not the C library: the Malloc case would be wrong\n",
                 mallocLibrary);
    return 1;
  }

  struct Case {
    const char* name;
    void (*function)(benchmark::State&);
  };
  const Case cases[] = {{"BM_Alloc/LockedHeap", &BM_LockedHeap},
                        {"BM_Alloc/StackAllocator", &BM_StackAllocator},
                        {"BM_Alloc/BumpPointer", &BM_BumpPointer},
                        {"BM_Alloc/Malloc", &BM_Malloc},
                        {"BM_Alloc/Mimalloc", &BM_Mimalloc}};
  for (const Case& c : cases) {
    if (c.function == &BM_Mimalloc && !haveMimalloc) continue;
    benchmark::RegisterBenchmark(c.name, c.function)->Threads(1)->Threads(4);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("malloc", mallocLibrary);
  if (haveMimalloc)
    benchmark::AddCustomContext("mi_malloc", LibraryOf(reinterpret_cast<const void*>(gMiMalloc)));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
