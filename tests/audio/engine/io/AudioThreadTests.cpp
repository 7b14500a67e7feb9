#include "audio/engine/io/AudioThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/memory/AudioPool.h"
#include "core/threads/PlatformSemaphore.h"

namespace orrery::audio_thread_tests {
namespace {

// What a loop function sees: the passes it made and a semaphore it signals
// after each.
struct PassLog {
  std::atomic<int> passes{0};
  PlatformSemaphore passed;
};

void CountPass(void* argument) {
  auto* log = static_cast<PassLog*>(argument);
  log->passes.fetch_add(1);
  log->passed.Signal();
}

struct ThreadReport {
  std::atomic<int> calls{0};
  std::atomic<int32_t> kind{0};
  std::atomic<void*> source{nullptr};
  std::string name;
};
ThreadReport gThreadReport;

AudioResult RecordThreadCreated(void* source, int32_t kind, uintptr_t, uintptr_t second) {
  if (kind == kAudioDebugThreadCreated) {
    gThreadReport.name = reinterpret_cast<const char*>(second);
    gThreadReport.source.store(source);
    gThreadReport.kind.store(kind);
    gThreadReport.calls.fetch_add(1);
  }
  return kAudioOk;
}

TEST(AudioThread, StartReturnsOnceTheThreadRunsAndReportsIt) {
  gThreadReport.calls = 0;
  GetAudioEngineGlobals().SetDebugCallback(&RecordThreadCreated);
  PassLog log;
  AudioThread thread;
  int creator = 0;
  ASSERT_EQ(thread.Start("stream feeder", &CountPass, &log, kAudioPriorityAboveNormal, 0, 8192, true, 0, &creator),
            kAudioOk);
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_NE(thread.GetHandle(), nullptr);
  EXPECT_EQ(gThreadReport.calls.load(), 1);
  EXPECT_EQ(gThreadReport.kind.load(), kAudioDebugThreadCreated);
  EXPECT_EQ(gThreadReport.source.load(), &creator);
  EXPECT_EQ(gThreadReport.name, "stream feeder");
  GetAudioEngineGlobals().SetDebugCallback(nullptr);
  EXPECT_EQ(thread.Stop(), kAudioOk);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(log.passes.load(), 0);  // never woken
  EXPECT_EQ(thread.Stop(), kAudioOk);  // not running: nothing to do
}

TEST(AudioThread, WakeSemaphoreThreadMakesOnePassPerWake) {
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  PassLog log;
  {
    AudioThread thread;
    ASSERT_EQ(thread.Start(nullptr, &CountPass, &log, kAudioPriorityNormal, 0, 0, true, 0, nullptr), kAudioOk);
    EXPECT_STREQ(thread.GetName(), "audio worker");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(thread.Wake(), kAudioOk);
    for (int i = 0; i < 5; ++i) log.passed.Wait();
    thread.Wake();
    log.passed.Wait();
    EXPECT_EQ(thread.Stop(), kAudioOk);
  }
  // Stop woke the thread without a pass of its own.
  EXPECT_EQ(log.passes.load(), 6);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

struct GatedPass {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  PlatformSemaphore enteredSignal;
};

void BlockUntilReleased(void* argument) {
  auto* gate = static_cast<GatedPass*>(argument);
  gate->returned = false;
  gate->entered = true;
  gate->enteredSignal.Signal();
  while (!gate->release.load()) std::this_thread::yield();
  gate->returned = true;
}

TEST(AudioThread, StopReturnsOnlyAfterTheCurrentPassReturned) {
  GatedPass gate;
  AudioThread thread;
  ASSERT_EQ(thread.Start("gated", &BlockUntilReleased, &gate, kAudioPriorityNormal, 0, 0, false, 0, nullptr),
            kAudioOk);
  gate.enteredSignal.Wait();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_EQ(thread.Stop(), kAudioOk);
    // The pass had to return first.
    EXPECT_TRUE(gate.returned.load());
    stopped = true;
  });
  gate.release = true;
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(thread.IsRunning());
}

TEST(AudioThread, UnknownPriorityIsRefusedAndLeavesNothingOpen) {
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  PassLog log;
  AudioThread thread;
  EXPECT_EQ(thread.Start("refused", &CountPass, &log, 5, 0, 0, true, 0, nullptr), kAudioInvalidArgument);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.GetHandle(), nullptr);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
  EXPECT_EQ(thread.Wake(), kAudioOk);  // no semaphore left to signal
  EXPECT_EQ(thread.Stop(), kAudioOk);
}

// A thread without a loop function runs its own pass.
class CountingThread : public AudioThread {
 public:
  ~CountingThread() override { Stop(); }
  std::atomic<int> passes{0};
  PlatformSemaphore hundred;

 protected:
  void RunPass() override {
    if (passes.fetch_add(1) + 1 == 100) hundred.Signal();
  }
};

TEST(AudioThread, ThreadWithoutWakeSemaphoreRunsItsOwnPassContinuously) {
  CountingThread thread;
  const std::string longName(400, 'n');
  ASSERT_EQ(thread.Start(longName.c_str(), nullptr, nullptr, kAudioPriorityBelowNormal, 0, 0, false, 0, nullptr),
            kAudioOk);
  EXPECT_EQ(std::string(thread.GetName()), std::string(kAudioThreadNameBytes - 1, 'n'));
  thread.hundred.Wait();
  EXPECT_EQ(thread.Stop(), kAudioOk);
  const int passes = thread.passes.load();
  EXPECT_GE(passes, 100);
  EXPECT_EQ(thread.passes.load(), passes);  // nothing runs after Stop
}

TEST(AudioThread, ThreadOwnedBlockIsFreedByStop) {
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  AudioThread thread;
  ASSERT_EQ(thread.Start("owner", nullptr, nullptr, kAudioPriorityLowest, 0, 0, true, 0, nullptr), kAudioOk);
  thread.SetOwnedBlock(GetEnginePool().Alloc(4096, __FILE__, __LINE__, 0x10, false));
  EXPECT_GT(GetEnginePool().GetCurrentBytes(), before);
  EXPECT_EQ(thread.Stop(), kAudioOk);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

}  // namespace
}  // namespace orrery::audio_thread_tests
