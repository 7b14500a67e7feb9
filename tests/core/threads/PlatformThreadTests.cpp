/*
 * Checks the platform layer for threads, mutexes, semaphores, thread ids and the replaceable set
 * of functions that starts, joins and detaches threads. Thread bodies are captureless functions
 * that reach the test's state through a void pointer or static variables, and atomic flags hold a
 * body at a known point while the test inspects the thread object. A body held that way must be
 * released before it is joined, or the join would never return. Errors the thread class reports
 * are counted through the report listener hook.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/StackAllocator.h"
#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformSemaphore.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"

namespace platform_thread_tests {

using namespace orrery;

namespace {

std::atomic<int> gErrorReports{0};
void CountErrors(const LabeledString&, int32_t, const char*, int32_t, ReportFlags flags, InstanceId, int32_t) {
  if (flags & kReportError) gErrorReports.fetch_add(1);
}

// The counter it resets is global and its destructor clears the listener, so only one may be alive
// at a time. A test must create it before the action whose report it expects.
struct ErrorCounter {
  ErrorCounter() {
    gErrorReports = 0;
    SetReportListenerHook(&CountErrors);
  }
  ~ErrorCounter() { SetReportListenerHook(nullptr); }
};

}  // namespace

TEST(PlatformThread, RunsItsBodyWithATemporaryAllocatorAndName) {
  PlatformThread thread;
  thread.SetName("orrery-test");
  struct Seen {
    bool hadStack = false;
    char name[32] = {};
    ThreadId id = 0;
  } seen;
  thread.Start(
      [](void* data) -> void* {
        auto* s = static_cast<Seen*>(data);
        StackAllocator* stack = ThreadTempAllocator::GetThreadStack();
        s->hadStack = stack != nullptr && stack->GetBlockSize() == kThreadTempAllocatorSize;
        // Linux limits a thread name to 16 bytes including the terminator. The name used here has
        // 11 characters, so it comes back whole.
        pthread_getname_np(pthread_self(), s->name, sizeof(s->name));
        s->id = GetCurrentThreadId();
        return nullptr;
      },
      &seen);
  // The handle stays until the join, so this holds even if the body has already returned.
  EXPECT_TRUE(thread.HasHandle());
  thread.WaitForExit();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.HasHandle());
  EXPECT_TRUE(seen.hadStack);
  EXPECT_STREQ(seen.name, "orrery-test");
  // The id stays readable after the join, although the handle is gone.
  EXPECT_EQ(thread.GetThreadId(), seen.id);
  EXPECT_NE(seen.id, GetCurrentThreadId());
}

TEST(PlatformThread, StopRequestEndsALoopingBody) {
  PlatformThread thread;
  std::atomic<int> loops{0};
  struct Context {
    PlatformThread* thread;
    std::atomic<int>* loops;
  } context{&thread, &loops};
  thread.Start(
      [](void* data) -> void* {
        auto* c = static_cast<Context*>(data);
        while (!c->thread->IsStopRequested()) c->loops->fetch_add(1);
        return nullptr;
      },
      &context);
  while (loops.load() == 0) std::this_thread::yield();
  // Passing true raises the stop request before joining. The body loops until it sees that
  // request, so a plain wait would hang here.
  thread.WaitForExit(true);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(thread.IsStopRequested());
}

TEST(PlatformThread, PriorityKindsMapToOsPriorities) {
  struct Case {
    ThreadPriorityKind kind;
    int os;
  };
  // Kinds 0 to 4 are translated, and 4 becomes 2, while 3, -15 and 15 come back unchanged as if
  // they were already OS values.
  const Case cases[] = {{0, -2}, {1, -1}, {2, 0}, {3, 3}, {4, 2}, {-15, -15}, {15, 15}};
  for (const Case& c : cases) EXPECT_EQ(PlatformThread::OsPriorityForKind(c.kind), c.os) << c.kind;
}

TEST(PlatformThread, PriorityBeforeStartIsAppliedAtStartUnlessNormal) {
  std::atomic<bool> release{false};
  PlatformThread thread;
  thread.SetPriority(kThreadPriorityBelowNormal);
  EXPECT_EQ(thread.GetPriority(), kThreadPriorityBelowNormal);
  // INT32_MIN stands for no priority applied yet. Before the start there is no thread to apply it
  // to, so only the requested kind has changed.
  EXPECT_EQ(thread.GetAppliedOsPriority(), INT32_MIN);
  thread.Start(
      [](void* data) -> void* {
        while (!static_cast<std::atomic<bool>*>(data)->load()) std::this_thread::yield();
        return nullptr;
      },
      &release);
  while (thread.GetAppliedOsPriority() == INT32_MIN) std::this_thread::yield();
  EXPECT_EQ(thread.GetAppliedOsPriority(), -1);
  // A running thread: a new kind is applied, the same kind is not.
  thread.SetPriority(3);
  EXPECT_EQ(thread.GetAppliedOsPriority(), 3);
  thread.SetPriority(kThreadPriorityLowest);
  EXPECT_EQ(thread.GetAppliedOsPriority(), -2);
  thread.SetPriority(kThreadPriorityHighest);
  EXPECT_EQ(thread.GetAppliedOsPriority(), 2);
  thread.SetPriority(kThreadPriorityHighest);
  EXPECT_EQ(thread.GetPriority(), kThreadPriorityHighest);
  // The body spins on this flag, so it must be set before the wait.
  release = true;
  thread.WaitForExit();
}

TEST(PlatformThread, PriorityChangedRightAfterStartReachesTheThread) {
  // Lowering the priority needs no privilege, so the OS value can be read
  // back: nice 10 for the lowest kind. The race with the thread's own start
  // is narrow, so it is tried many times.
  for (int round = 0; round < 300; ++round) {
    std::atomic<bool> release{false};
    PlatformThread thread;
    thread.Start(
        [](void* data) -> void* {
          while (!static_cast<std::atomic<bool>*>(data)->load()) std::this_thread::yield();
          return nullptr;
        },
        &release);
    thread.SetPriority(kThreadPriorityLowest);
    while (thread.GetThreadId() == 0) std::this_thread::yield();
    int nice = 0;
    // The new priority may reach the thread a little later, so the value is polled for up to 1000
    // waits of one millisecond. On Linux, getpriority given a thread id reads that single thread's
    // nice value.
    for (int wait = 0; wait < 1000; ++wait) {
      errno = 0;
      nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread.GetThreadId()));
      if (nice == 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread is released and joined before the assertion, because a failing ASSERT leaves the
    // test at once and would destroy the flag while the body still reads it.
    release = true;
    thread.WaitForExit();
    ASSERT_EQ(nice, 10) << "round " << round;
  }
}

TEST(PlatformThread, ObjectDestroyedWhileTheBodyRunsIsNeverWrittenByTheThread) {
  ErrorCounter counter;
  // The object lives in storage the test owns, so that any later write by
  // the thread shows as a changed byte.
  alignas(PlatformThread) unsigned char storage[sizeof(PlatformThread)];
  // The thread is never joined here and may outlive this stack frame, so the flags it uses must be
  // static. They are set again below in case the test runs more than once.
  static std::atomic<bool> release{false};
  static std::atomic<bool> finished{false};
  release = false;
  finished = false;
  auto* thread = new (storage) PlatformThread();
  thread->Start(
      [](void*) -> void* {
        while (!release.load()) std::this_thread::yield();
        finished = true;
        return nullptr;
      },
      nullptr);
  // An object made by placement new needs an explicit destructor call. The body is still spinning
  // at this point, so the destructor reports one error and leaves the thread running.
  thread->~PlatformThread();
  EXPECT_EQ(gErrorReports.load(), 1);
  // The fill goes in after the destructor and before the release. From here on, anything the
  // ending thread writes into the object changes a byte from 0xA5.
  std::memset(storage, 0xA5, sizeof(storage));
  release = true;
  while (!finished.load()) std::this_thread::yield();
  // finished is set inside the body, but the code that called the body still has to run; the pause
  // gives it time to touch the storage.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread's own ending
  for (unsigned char byte : storage) ASSERT_EQ(byte, 0xA5);
}

TEST(PlatformThread, NormalPriorityIsNotAppliedAtStart) {
  PlatformThread thread;
  thread.Start([](void*) -> void* { return nullptr; }, nullptr);
  thread.WaitForExit();
  EXPECT_EQ(thread.GetAppliedOsPriority(), INT32_MIN);
}

TEST(PlatformThread, WaitOnANeverStartedThreadDoesNothing) {
  ErrorCounter counter;
  {
    PlatformThread thread;
    thread.WaitForExit(false);
    EXPECT_FALSE(thread.HasHandle());
  }
  EXPECT_EQ(gErrorReports.load(), 0);
}

TEST(PlatformThread, DestroyingAnUnjoinedThreadIsReported) {
  ErrorCounter counter;
  // Allocated on the heap so that the test picks the moment of destruction, after the body has
  // ended but with the handle still open.
  auto* thread = new PlatformThread();
  thread->Start([](void*) -> void* { return nullptr; }, nullptr);
  while (thread->IsRunning()) std::this_thread::yield();
  delete thread;  // body finished but never joined
  EXPECT_EQ(gErrorReports.load(), 1);
}

TEST(PlatformThread, BodyThatNeverFinishedIsReportedAtWait) {
  ErrorCounter counter;
  PlatformThread thread;
  thread.Start(
      [](void*) -> void* {
        // pthread_exit skips whatever the thread would do after its body returns. The join still
        // succeeds, and the wait reports the unfinished body and clears the running state.
        pthread_exit(nullptr);  // leaves without returning from the body
      },
      nullptr);
  thread.WaitForExit();
  EXPECT_EQ(gErrorReports.load(), 1);
  EXPECT_FALSE(thread.IsRunning());
}

TEST(PlatformMutex, IsRecursiveAndKnowsWhoHoldsIt) {
  PlatformMutex mutex;
  mutex.Lock();
  EXPECT_TRUE(mutex.TryLock());  // re-entrant on the owner
  EXPECT_FALSE(mutex.IsHeldByAnotherThread());
  bool seenHeld = false;
  // The answer depends on the calling thread, so the question is put from another one. The join
  // makes the plain bool readable here.
  std::thread([&] { seenHeld = mutex.IsHeldByAnotherThread(); }).join();
  EXPECT_TRUE(seenHeld);
  // The mutex was taken twice, by Lock and TryLock, and is released only when both levels are
  // undone.
  mutex.Unlock();
  mutex.Unlock();
  std::thread([&] { seenHeld = mutex.IsHeldByAnotherThread(); }).join();
  EXPECT_FALSE(seenHeld);
}

TEST(PlatformMutex, SerialisesIncrementsFromManyThreads) {
  PlatformMutex mutex;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The counter is a plain int, so a missing lock could lose additions and leave the total
      // below 4 x 10000. Locking once per pass makes the threads compete for the mutex throughout.
      for (int i = 0; i < 10000; ++i) {
        PlatformMutexLock lock(mutex);
        ++counter;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
}

TEST(PlatformSemaphore, CountIsBoundedByItsMaximum) {
  PlatformSemaphore semaphore;
  EXPECT_EQ(semaphore.GetCount(), 0);
  EXPECT_FALSE(semaphore.TryWait());
  for (int i = 0; i < PlatformSemaphore::kMaximumCount; ++i) ASSERT_TRUE(semaphore.Signal());
  // The 257th signal is refused and the count stays at 256, so exactly 256 waits pass below
  // without blocking.
  EXPECT_FALSE(semaphore.Signal());
  EXPECT_EQ(semaphore.GetCount(), 256);
  for (int i = 0; i < 256; ++i) semaphore.Wait();
  EXPECT_FALSE(semaphore.TryWait());
}

TEST(PlatformSemaphore, WaitReturnsOnceAnotherThreadSignals) {
  PlatformSemaphore semaphore;
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    semaphore.Wait();
    passed = true;
  });
  // Holds whether or not the waiter has reached Wait yet, since nothing has signalled. The check
  // therefore does not depend on timing.
  EXPECT_FALSE(passed.load());
  semaphore.Signal();
  waiter.join();
  EXPECT_TRUE(passed.load());
}

TEST(ThreadIds, SleepTruncatesToWholeMilliseconds) {
  // 0.0015 seconds is 1.5 milliseconds and gives 1, while 0.9 milliseconds gives 0. A negative
  // time counts as zero.
  EXPECT_EQ(SleepMilliseconds(0.0015), 1);
  EXPECT_EQ(SleepMilliseconds(0.0009), 0);
  EXPECT_EQ(SleepMilliseconds(2.0), 2000);
  EXPECT_EQ(SleepMilliseconds(-1.0), 0);
}

TEST(ThreadIds, MainThreadIsTheRecordedOne) {
  SetMainThreadId(GetCurrentThreadId());
  EXPECT_TRUE(IsMainThread());
  // Starts as true so that the check below passes only if the other thread really stored false.
  bool workerIsMain = true;
  std::thread([&] { workerIsMain = IsMainThread(); }).join();
  EXPECT_FALSE(workerIsMain);
  EXPECT_GE(GetProcessorCount(), 1);
}

TEST(ThreadIds, CpuTimeOfAThreadGrowsWithItsWork) {
  const ThreadId self = GetCurrentThreadId();
  const double before = GetThreadCpuTime(self);
  // Work until the clock has visibly moved (at most a few seconds).
  volatile double sink = 0;
  double after = before;
  // Stops once 0.01 seconds of CPU time have been used, or after 1000 rounds if the clock never
  // moves. The volatile sink keeps the compiler from removing the work.
  for (int round = 0; round < 1000 && after - before < 0.01; ++round) {
    for (int i = 0; i < 1000000; ++i) sink = sink + i * 0.5;
    after = GetThreadCpuTime(self);
  }
  EXPECT_GE(after - before, 0.01);
  // The time of this thread only: another thread that sleeps barely moves.
  std::atomic<ThreadId> sleeper{0};
  std::atomic<bool> done{false};
  std::thread idle([&] {
    sleeper = GetCurrentThreadId();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (sleeper.load() == 0) std::this_thread::yield();
  EXPECT_LT(GetThreadCpuTime(sleeper.load()), after - before);
  // Set only after the idle thread's time has been read, because the thread must still exist for
  // its id to be looked up.
  done = true;
  idle.join();
  // An id that belongs to no thread yields zero.
  EXPECT_EQ(GetThreadCpuTime(0x7FFFFFF0u), 0.0);
}

namespace {

// A thread system that counts its calls and makes its threads through the
// default one.
std::atomic<int> gSystemStarts{0};
std::atomic<int> gSystemJoins{0};
std::atomic<int> gSystemDetaches{0};
uint32_t gSystemStackSize = 0;

}  // namespace

TEST(PlatformThreadSystem, StartAndJoinGoThroughTheInstalledPair) {
  // The captureless functions below can reach this copy only because it is static. It is taken
  // before the counting set is installed; asking for the current set inside them would lead back
  // to themselves.
  static PlatformThreadSystem defaults;
  defaults = GetPlatformThreadSystem();
  static const PlatformThreadSystem counting{
      [](void* (*routine)(void*), void* arg, uint32_t stackSize, uintptr_t* handle) {
        gSystemStarts.fetch_add(1);
        gSystemStackSize = stackSize;
        return defaults.start(routine, arg, stackSize, handle);
      },
      [](uintptr_t handle) {
        gSystemJoins.fetch_add(1);
        defaults.join(handle);
      },
      [](uintptr_t handle) {
        gSystemDetaches.fetch_add(1);
        defaults.detach(handle);
      }};
  gSystemStarts = 0;
  gSystemJoins = 0;
  gSystemDetaches = 0;
  // The set is installed by address, not copied, so it has to outlive its use; that is why
  // counting is static.
  SetPlatformThreadSystem(&counting);
  EXPECT_EQ(&GetPlatformThreadSystem(), &counting);
  std::atomic<bool> ran{false};
  {
    PlatformThread thread;
    thread.Start(
        [](void* data) -> void* {
          static_cast<std::atomic<bool>*>(data)->store(true);
          return nullptr;
        },
        &ran, 1u << 20);
    // The pair that made the thread joins it, even when another pair is
    // installed meanwhile.
    SetPlatformThreadSystem(nullptr);
    thread.WaitForExit();
  }
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(gSystemStarts.load(), 1);
  EXPECT_EQ(gSystemStackSize, 1u << 20);
  EXPECT_EQ(gSystemJoins.load(), 1);
  EXPECT_EQ(gSystemDetaches.load(), 0);
  EXPECT_EQ(GetPlatformThreadSystem().start, defaults.start);
}

TEST(PlatformThreadSystem, AnIncompleteSystemLeavesTheDefault) {
  // Held by value, so the comparisons below do not depend on what is installed later.
  const PlatformThreadSystem defaults = GetPlatformThreadSystem();
  PlatformThreadSystem partial = defaults;
  // One missing function is enough to refuse the whole set: start and join are present here, yet
  // the default stays in place for them too.
  partial.detach = nullptr;
  SetPlatformThreadSystem(&partial);
  EXPECT_NE(&GetPlatformThreadSystem(), &partial);
  EXPECT_EQ(GetPlatformThreadSystem().start, defaults.start);
  EXPECT_EQ(GetPlatformThreadSystem().join, defaults.join);
}

}  // namespace platform_thread_tests
