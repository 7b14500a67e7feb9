// PlatformThread in a Winelib program: every thread is a Win32 thread with
// Wine thread data of its own, and the thread object behaves as over
// pthreads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/memory/StackAllocator.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"
#include "core/threads/win32/Win32ThreadProbe.h"
#include "core/threads/win32/Win32ThreadSystem.h"

using namespace orrery;
using orrery::test::Win32CurrentThreadId;
using orrery::test::Win32Sleep;

namespace {

// The thread body fills this and the test reads it only after WaitForExit, so plain fields are
// enough.
struct Seen {
  uint32_t win32Id = 0;
  ThreadId id = 0;
  bool hadStack = false;
  char name[32] = {};
};

// The id must be the kernel's thread id, as it names a directory under /proc/self/task; the Win32
// id would not do. The comm file ends in a newline, which is cut off. If the file can't be opened,
// out keeps its contents, here an empty name.
void ReadThreadName(ThreadId id, char* out, size_t size) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%u/comm", id);
  if (FILE* file = std::fopen(path, "r")) {
    if (std::fgets(out, static_cast<int>(size), file) != nullptr) out[std::strcspn(out, "\n")] = '\0';
    std::fclose(file);
  }
}

}  // namespace

TEST(WinelibThreads, StartUpInstalledTheWin32ThreadSystem) {
  EXPECT_EQ(&GetPlatformThreadSystem(), &GetWin32ThreadSystem());
}

TEST(WinelibThreads, BodyRunsOnAWin32ThreadOfItsOwn) {
  PlatformThread thread;
  thread.SetName("orrery-win32");
  Seen seen;
  thread.Start(
      [](void* data) -> void* {
        auto* s = static_cast<Seen*>(data);
        s->win32Id = Win32CurrentThreadId();
        s->id = orrery::GetCurrentThreadId();
        StackAllocator* stack = ThreadTempAllocator::GetThreadStack();
        // The temp allocator's stack belongs to the calling thread, so only the body itself can
        // check it.
        s->hadStack = stack != nullptr && stack->GetBlockSize() == kThreadTempAllocatorSize;
        ReadThreadName(s->id, s->name, sizeof(s->name));
        return nullptr;
      },
      &seen);
  ASSERT_TRUE(thread.HasHandle());
  // Joins the thread, which makes seen complete and drops the handle, while GetThreadId still
  // answers afterwards.
  thread.WaitForExit();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.HasHandle());
  EXPECT_NE(seen.win32Id, 0u);
  EXPECT_NE(seen.win32Id, Win32CurrentThreadId()) << "the body shares its creator's Wine thread data";
  EXPECT_EQ(thread.GetThreadId(), seen.id);
  EXPECT_NE(seen.id, orrery::GetCurrentThreadId());
  EXPECT_TRUE(seen.hadStack);
  EXPECT_STREQ(seen.name, "orrery-win32");
}

TEST(WinelibThreads, PriorityAndStopRequestWorkAsOverPthreads) {
  PlatformThread thread;
  std::atomic<int> loops{0};
  // Holds pointers to locals of the test, valid because the test waits for the thread before it
  // returns.
  struct Context {
    PlatformThread* thread;
    std::atomic<int>* loops;
  } context{&thread, &loops};
  thread.Start(
      [](void* data) -> void* {
        auto* c = static_cast<Context*>(data);
        while (!c->thread->IsStopRequested()) {
          c->loops->fetch_add(1);
          Win32Sleep(1);
        }
        return nullptr;
      },
      &context);
  thread.SetPriority(kThreadPriorityLowest);
  EXPECT_EQ(thread.GetPriority(), kThreadPriorityLowest);
  while (thread.GetThreadId() == 0 || loops.load() == 0) Win32Sleep(1);
  // The thread applies the kind once it knows its id, or this call does.
  EXPECT_EQ(thread.GetAppliedOsPriority(), PlatformThread::OsPriorityForKind(kThreadPriorityLowest));
  // The argument asks the thread to stop before waiting. The body loops until IsStopRequested, so
  // a plain wait would never return.
  thread.WaitForExit(true);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_GT(loops.load(), 0);
}

TEST(WinelibThreads, StackSizeReachesCreateThread) {
  PlatformThread thread;
  struct Context {
    size_t stackBytes = 0;
  } context;
  // Asks for 4u << 20 = 4194304 bytes. The probe measures the thread that calls it, so it has to
  // run inside the body. The check is "at least", as the system may round a reservation up.
  thread.Start(
      [](void* data) -> void* {
        // The reserved size of this thread's stack as Win32 knows it.
        static_cast<Context*>(data)->stackBytes = orrery::test::Win32StackReservation();
        return nullptr;
      },
      &context, 4u << 20);
  thread.WaitForExit();
  EXPECT_GE(context.stackBytes, size_t{4u << 20});
}
