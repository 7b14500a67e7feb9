// The player, started by its own ApplicationMain, that counts the heap
// blocks its main thread takes in each whole frame tick. Once the start-up
// logs that the player is running, the message loop's frame step becomes
// FrameTick between two readings of the counters; frames
// ORRERY_TEST_FIRST_COUNTED_FRAME to ORRERY_TEST_LAST_COUNTED_FRAME (1 is
// the first tick) are summed, the totals are logged, and a close request
// ends the run. The ticks advance the sample's clock by a fixed 1/60 s
// (ORRERY_TEST_FRAME_RATE), so the counted ones cover 2.5 to 4.2 s of the
// sample on any machine.
//
// Two counters: the blocks taken through the core memory layer's labelled
// allocation functions (operator new included), and, where no sanitizer
// owns the C runtime's allocator, the blocks taken from malloc, calloc and
// realloc by the main thread itself (the script runtime's and the drivers'
// own requests included).
//
// Every counted engine block of a counted frame is logged with its size,
// label and call site, and, for the global operator new (which has no call
// site of its own), with its callers as module offsets for addr2line, so
// that a failing run names the code that allocated.
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ApplicationMain.h"
#include "app/FrameTick.h"
#include "app/window/MainMessageLoop.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/ScriptAllocationScope.h"
#include "core/time/FrameTimeManager.h"
#include "physics/sdk/SimEngine.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORRERY_COUNT_C_RUNTIME_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORRERY_COUNT_C_RUNTIME_BLOCKS 0
#endif
#endif
#if !defined(ORRERY_COUNT_C_RUNTIME_BLOCKS)
#define ORRERY_COUNT_C_RUNTIME_BLOCKS 1
#endif

namespace {

constinit thread_local bool tCounting [[gnu::tls_model("initial-exec")]] = false;
constinit thread_local uint64_t tCRuntimeBlocks [[gnu::tls_model("initial-exec")]] = 0;

}  // namespace

#if ORRERY_COUNT_C_RUNTIME_BLOCKS
// The C runtime's own entry points, under the names glibc exports them.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);

extern "C" void* malloc(size_t size) {
  if (tCounting) ++tCRuntimeBlocks;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  if (tCounting) ++tCRuntimeBlocks;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) {
  if (tCounting) ++tCRuntimeBlocks;
  return __libc_realloc(pointer, size);
}
#endif

namespace {

int32_t gFrameRate = 60;
int32_t gFirstCounted = 150;
int32_t gLastCounted = 250;
int32_t gTicks = 0;
uint64_t gLabelledTotal = 0;
uint64_t gCRuntimeTotal = 0;
uint64_t gScriptTotal = 0;
uint64_t gPhysicsTotal = 0;
int32_t gFramesWithBlocks = 0;
bool gReported = false;

// The blocks of the frame being counted, kept by the observer without
// allocating and logged once the frame is over.
constexpr int kKeptSites = 48;
constexpr int kKeptCallers = 14;
struct BlockSite {
  size_t size;
  int label;
  const char* file;
  int line;
  int callerCount;
  void* callers[kKeptCallers];
};
BlockSite gSites[kKeptSites];
int gSiteCount = 0;
bool gObserving = false;
uint64_t gScriptsSeen = 0;
uint64_t gPhysicsSeen = 0;

void ObserveBlock(size_t size, orrery::AllocationLabel label, const char* file, int line) {
  // Blocks for scripts and the physics engine's own are counted apart (and
  // before this call): those are not logged.
  const uint64_t scripts = orrery::HeapAllocationsForScriptsOfThisThread();
  const uint64_t physics = orrery::PhysicsEngineBlocksOfThisThread();
  const bool leftOut = scripts != gScriptsSeen || physics != gPhysicsSeen;
  gScriptsSeen = scripts;
  gPhysicsSeen = physics;
  if (leftOut || !gObserving || gSiteCount >= kKeptSites) return;
  BlockSite& site = gSites[gSiteCount++];
  site.size = size;
  site.label = static_cast<int>(label);
  site.file = file;
  site.line = line;
  site.callerCount = backtrace(site.callers, kKeptCallers);
}

void LogSites() {
  for (int i = 0; i < gSiteCount; ++i) {
    const BlockSite& site = gSites[i];
    char callers[kKeptCallers * 24] = "";
    size_t used = 0;
    for (int c = 2; c < site.callerCount && used + 24 < sizeof(callers); ++c) {
      Dl_info info;
      uintptr_t offset = reinterpret_cast<uintptr_t>(site.callers[c]);
      if (dladdr(site.callers[c], &info) != 0) offset -= reinterpret_cast<uintptr_t>(info.dli_fbase);
      used += static_cast<size_t>(std::snprintf(callers + used, sizeof(callers) - used, " 0x%lx",
                                                static_cast<unsigned long>(offset)));
    }
    orrery::LogPrintf("  block of %zu bytes, label %d, at %s:%d; callers%s\n", site.size, site.label,
                      site.file != nullptr ? site.file : "(unknown)", site.line, callers);
  }
  gSiteCount = 0;
}

int32_t FrameSetting(const char* name, int32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && text[0] != '\0' ? static_cast<int32_t>(std::atoi(text)) : fallback;
}

bool CountingFrameTick(bool windowless) {
  ++gTicks;
  const bool counted = gTicks >= gFirstCounted && gTicks <= gLastCounted;
  const uint64_t labelledBefore = orrery::HeapAllocationsOfThisThread();
  const uint64_t scriptsBefore = orrery::HeapAllocationsForScriptsOfThisThread();
  const uint64_t physicsBefore = orrery::PhysicsEngineBlocksOfThisThread();
  const uint64_t cRuntimeBefore = tCRuntimeBlocks;
  gSiteCount = 0;
  gScriptsSeen = scriptsBefore;
  gPhysicsSeen = physicsBefore;
  gObserving = counted;
  tCounting = true;
  const bool result = orrery::FrameTick(windowless);
  tCounting = false;
  gObserving = false;
  const uint64_t scripts = orrery::HeapAllocationsForScriptsOfThisThread() - scriptsBefore;
  const uint64_t physics = orrery::PhysicsEngineBlocksOfThisThread() - physicsBefore;
  const uint64_t labelled = orrery::HeapAllocationsOfThisThread() - labelledBefore - scripts - physics;
  const uint64_t cRuntime = tCRuntimeBlocks - cRuntimeBefore;
  if (counted) {
    gLabelledTotal += labelled;
    gScriptTotal += scripts;
    gPhysicsTotal += physics;
    gCRuntimeTotal += cRuntime;
    if (labelled != 0) {
      ++gFramesWithBlocks;
      orrery::LogPrintf("frame %d took %llu labelled and %llu C runtime heap blocks\n", gTicks,
                        static_cast<unsigned long long>(labelled), static_cast<unsigned long long>(cRuntime));
      LogSites();
    }
  }
  if (gTicks == gLastCounted && !gReported) {
    gReported = true;
    orrery::LogPrintf("counted frames %d-%d: %llu labelled heap blocks, %llu C runtime heap blocks (%s), "
                      "%d frames took any; left out: %llu labelled blocks for scripts, %llu of the physics "
                      "engine\n",
                      gFirstCounted, gLastCounted, static_cast<unsigned long long>(gLabelledTotal),
                      static_cast<unsigned long long>(gCRuntimeTotal),
                      ORRERY_COUNT_C_RUNTIME_BLOCKS ? "counted" : "not counted", gFramesWithBlocks,
                      static_cast<unsigned long long>(gScriptTotal), static_cast<unsigned long long>(gPhysicsTotal));
    orrery::DeliverCloseRequest();
  }
  return result;
}

// The start-up's last line before its message loop: from here on the loop
// runs the counting frame step.
void WatchForRunningLine(int, const char* format, va_list arguments) {
  if (std::strcmp(format, "%s\n") != 0) return;
  const char* text = va_arg(arguments, const char*);
  if (text == nullptr || std::strcmp(text, orrery::kPlayerRunningLine) != 0) return;
  orrery::MessageLoopHooks hooks;
  hooks.frameTick = &CountingFrameTick;
  orrery::SetMessageLoopHooks(hooks);
  // Every tick moves the sample's clock by the same step, so that the
  // counted ticks fall on the same stretch of the sample (balls dropping,
  // none destroyed yet) however fast the machine runs.
  if (orrery::FrameTimeManager* time = orrery::GetFrameTimeManager()) time->SetCaptureFrameRate(gFrameRate);
  // The unwinder loads on its first use: not inside a counted frame.
  void* warm[2];
  backtrace(warm, 2);
  orrery::SetHeapAllocationObserverOfThisThread(&ObserveBlock);
}

}  // namespace

int main(int argumentCount, char** arguments) {
  gFrameRate = FrameSetting("ORRERY_TEST_FRAME_RATE", gFrameRate);
  gFirstCounted = FrameSetting("ORRERY_TEST_FIRST_COUNTED_FRAME", gFirstCounted);
  gLastCounted = FrameSetting("ORRERY_TEST_LAST_COUNTED_FRAME", gLastCounted);
  orrery::SetLogLineHook(&WatchForRunningLine);
  return orrery::ApplicationMain(argumentCount, arguments);
}
