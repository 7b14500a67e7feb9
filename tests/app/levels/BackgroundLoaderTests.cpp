/*
 * Drives a BackgroundLoader from the test's main thread with fake operations that write their Run,
 * Integrate and Abandon calls into one mutex-guarded log, so a test can compare the order of work
 * across both threads. An operation runs on the loader's thread; one that needs integration is
 * finished on the main thread, inside FrameUpdate or WaitForAll. The fixture keeps its own
 * reference to every operation until TearDown, so tests can inspect operations after the loader
 * has let go of them. The destruction count then shows whether a reference was left over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/levels/BackgroundLoader.h"
#include "core/threads/ThreadIds.h"
#include "objectstore/content/AsyncOperation.h"

namespace orrery::background_loader_tests {
namespace {

// What the fake operations did, in order, from either thread.
class OperationLog {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeOperation final : public AsyncOperation {
 public:
  FakeOperation(OperationLog& log, std::string name, int32_t priority, bool integrates, bool synchronous,
                std::atomic<int>& destroyed)
      : log_(log), name_(std::move(name)), integrates_(integrates), synchronous_(synchronous), destroyed_(destroyed) {
    SetPriority(priority);
  }
  ~FakeOperation() override { destroyed_.fetch_add(1); }

  // Only an operation without integration is done after Run. For the others Integrate or Abandon
  // publishes it later, so each path through the loader publishes once.
  void Run() override {
    ranOnMainThread = IsMainThread();
    log_.Add("Run:" + name_);
    if (!integrates_) PublishDone();
  }
  void Integrate() override {
    integratedOnMainThread = IsMainThread();
    log_.Add("Integrate:" + name_);
    PublishDone();
  }
  // Takes the place of Integrate when the loader stops while the integration is held. It still
  // publishes, so IsDone alone does not prove that Integrate ran.
  void Abandon() override {
    log_.Add("Abandon:" + name_);
    PublishDone();
  }
  bool NeedsIntegration() const override { return integrates_; }
  bool IsSynchronous() const override { return synchronous_; }

  // Atomic because the loader's thread writes it and the test reads it. It starts as true, and the
  // flag below as false, so an operation that was never run or integrated fails the checks.
  std::atomic<bool> ranOnMainThread{true};
  bool integratedOnMainThread = false;

 private:
  OperationLog& log_;
  std::string name_;
  bool integrates_;
  bool synchronous_;
  std::atomic<int>& destroyed_;
};

class BackgroundLoaderThread : public ::testing::Test {
 protected:
  // The operations record IsMainThread, so the test's thread has to be registered as the main one
  // before any of them runs.
  void SetUp() override {
    if (!IsMainThread()) SetMainThreadId(GetCurrentThreadId());
  }
  // The order matters: Stop ends the loader's use of the operations, then Release gives up the
  // fixture's references, and only then can the count match. Some tests have already called Stop,
  // so a second call must do no harm.
  void TearDown() override {
    loader_.Stop();
    for (FakeOperation* operation : operations_) operation->Release();
    EXPECT_EQ(destroyed_.load(), static_cast<int>(operations_.size()));
  }
  FakeOperation* Make(const char* name, int32_t priority = 0, bool integrates = false, bool synchronous = false) {
    auto* operation = new FakeOperation(log_, name, priority, integrates, synchronous, destroyed_);
    operations_.push_back(operation);
    return operation;
  }
  // Pumps frames until the thread waits for this operation's integration.
  bool PumpUntilAwaiting(AsyncOperation* operation) {
    // Gives up after 5000 rounds of about a millisecond, so a thread that never gets there fails
    // the test instead of hanging it. The operation should be held, since FrameUpdate could
    // integrate an allowed one before it is seen waiting.
    for (int i = 0; i < 5000 && loader_.GetAwaitingIntegration() != operation; ++i) {
      loader_.FrameUpdate();
      SleepSeconds(0.001);
    }
    return loader_.GetAwaitingIntegration() == operation;
  }

  BackgroundLoader loader_;
  OperationLog log_;
  std::atomic<int> destroyed_{0};
  std::vector<FakeOperation*> operations_;
};

TEST(BackgroundLoaderPriority, PicksTheHighestPriorityAndTheEarliestAmongEquals) {
  OperationLog log;
  std::atomic<int> destroyed{0};
  std::vector<AsyncOperation*> queue;
  for (int32_t priority : {0, 2, 5, 5, 1})
    queue.push_back(new FakeOperation(log, "op", priority, false, false, destroyed));
  // Indices 2 and 3 both have priority 5, so the earlier one wins. Once index 2 drops to -1, index
  // 3 is the highest, which shows that priorities are read at each pick.
  EXPECT_EQ(BackgroundLoader::PickNextOperation(queue), 2u);
  queue[2]->SetPriority(-1);
  EXPECT_EQ(BackgroundLoader::PickNextOperation(queue), 3u);
  for (AsyncOperation* operation : queue) operation->Release();
  EXPECT_EQ(destroyed.load(), 5);
}

TEST_F(BackgroundLoaderThread, RunsOperationsByPriorityOnItsOwnThread) {
  FakeOperation* low = Make("low");
  FakeOperation* second = Make("second");
  FakeOperation* high = Make("high", 3, true);
  for (FakeOperation* operation : {low, second, high}) loader_.Queue(operation);
  loader_.WaitForAll();
  // The last one queued runs first, with priority 3 against 0. The two equal ones keep their queue
  // order, and neither starts before the integration of the first is over.
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"Run:high", "Integrate:high", "Run:low", "Run:second"}));
  for (FakeOperation* operation : {low, second, high}) {
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FALSE(operation->ranOnMainThread.load());
    EXPECT_EQ(operation->GetReferenceCount(), 1);  // the loader let go of its reference
  }
  EXPECT_TRUE(high->integratedOnMainThread);
  EXPECT_FALSE(loader_.IsBusy());
}

TEST_F(BackgroundLoaderThread, SynchronousOperationMakesTheFrameUpdatePumpUntilDone) {
  FakeOperation* first = Make("first", 0, true);
  FakeOperation* synchronous = Make("sync", 0, true, true);
  loader_.Queue(first);
  loader_.Queue(synchronous);
  // A single call is enough: the synchronous operation keeps it pumping, and the earlier operation
  // of equal priority has to run and integrate on the way.
  loader_.FrameUpdate();
  EXPECT_TRUE(first->IsDone());
  EXPECT_TRUE(synchronous->IsDone());
  EXPECT_FALSE(loader_.IsBusy());
  EXPECT_EQ(log_.Entries(),
            (std::vector<std::string>{"Run:first", "Integrate:first", "Run:sync", "Integrate:sync"}));
}

TEST_F(BackgroundLoaderThread, HeldIntegrationKeepsTheThreadWaitingWhileFramesGoOn) {
  FakeOperation* held = Make("held", 1, true);
  FakeOperation* next = Make("next");
  held->SetAllowIntegration(false);
  loader_.Queue(held);
  loader_.Queue(next);
  ASSERT_TRUE(PumpUntilAwaiting(held));
  // Twenty frames return without integrating the held operation, and the log shows that the thread
  // has not gone on to the next one.
  for (int frame = 0; frame < 20; ++frame) loader_.FrameUpdate();
  EXPECT_FALSE(held->IsDone());
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"Run:held"}));
  EXPECT_TRUE(loader_.IsBusy());

  held->SetAllowIntegration(true);
  loader_.WaitForAll();
  EXPECT_TRUE(held->IsDone());
  EXPECT_TRUE(next->IsDone());
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"Run:held", "Integrate:held", "Run:next"}));
}

TEST_F(BackgroundLoaderThread, SynchronousWaitDoesNotWaitForAHeldIntegration) {
  FakeOperation* held = Make("held", 1, true);
  FakeOperation* synchronous = Make("sync", 0, true, true);
  held->SetAllowIntegration(false);
  loader_.Queue(held);
  ASSERT_TRUE(PumpUntilAwaiting(held));
  loader_.Queue(synchronous);
  loader_.FrameUpdate();  // returns although the synchronous load cannot run yet
  // Returns with work still queued, because only this thread could lift the hold and waiting for
  // it would never end.
  loader_.WaitForAll();
  EXPECT_FALSE(synchronous->IsDone());
  held->SetAllowIntegration(true);
  loader_.FrameUpdate();
  EXPECT_TRUE(synchronous->IsDone());
}

// The completion callbacks are plain functions and get no data here, so they count in globals,
// which the test sets to zero first.
int gTargetCalls = 0;
int gReleases = 0;
void CountTarget(ObjectBase*, void*) { ++gTargetCalls; }
void CountRelease(void*) { ++gReleases; }

TEST_F(BackgroundLoaderThread, StopNeverHangsOnAHeldIntegration) {
  FakeOperation* held = Make("held", 1, true);
  FakeOperation* queued = Make("queued");
  held->SetAllowIntegration(false);
  queued->SetCompletion(nullptr, &CountTarget, nullptr, &CountRelease);
  gTargetCalls = 0;
  gReleases = 0;
  loader_.Queue(held);
  ASSERT_TRUE(PumpUntilAwaiting(held));
  loader_.Queue(queued);
  // The two operations leave in different ways. The held one has already run, so it is abandoned
  // and becomes done; the queued one never started, so it is dropped without Run or Abandon and
  // stays not done.
  loader_.Stop();
  EXPECT_FALSE(loader_.IsThreadRunning());
  EXPECT_TRUE(held->IsDone());
  EXPECT_FALSE(queued->IsDone());
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"Run:held", "Abandon:held"}));
  EXPECT_EQ(gTargetCalls, 0);
  EXPECT_EQ(gReleases, 1);  // the caller's data of a dropped operation is released
  EXPECT_EQ(held->GetReferenceCount(), 1);
  EXPECT_EQ(queued->GetReferenceCount(), 1);
}

TEST_F(BackgroundLoaderThread, StartsAgainAfterAStop) {
  loader_.Stop();
  FakeOperation* later = Make("later");
  loader_.Queue(later);
  loader_.WaitForAll();
  EXPECT_TRUE(later->IsDone());
}

TEST_F(BackgroundLoaderThread, ThreadRunsAtTheChosenPriorityKind) {
  EXPECT_EQ(loader_.GetThreadPriorityKind(), kThreadPriorityBelowNormal);
  const float belowNormal = loader_.GetIntegrationBudget();
  // Only the order of the budgets is compared, highest above below-normal above lowest, so their
  // exact values may change without breaking the test.
  loader_.SetPriority(kThreadPriorityHighest);
  EXPECT_GT(loader_.GetIntegrationBudget(), belowNormal);
  loader_.SetPriority(kThreadPriorityLowest);
  EXPECT_LT(loader_.GetIntegrationBudget(), belowNormal);
  FakeOperation* operation = Make("op");
  loader_.Queue(operation);
  loader_.WaitForAll();
  EXPECT_TRUE(operation->IsDone());
}

}  // namespace
}  // namespace orrery::background_loader_tests
