/*
 * Checks the life of an AsyncOperation: its reference count, its one-shot completion callback and
 * its done flag. A subclass counts destructions in a shared atomic, and a record passed as user
 * data counts callback and release calls. Each test creates its operation with one reference and
 * must drop that reference itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/content/AsyncOperation.h"
#include "objectstore/ObjectStoreTestClasses.h"

namespace orrery::async_operation_tests {
namespace {

// Atomic because the last release, and with it the destructor, can run on either thread. Tests
// that read it set it to zero first, since it outlives each of them.
std::atomic<int> gDestroyed{0};

class CountedOperation final : public AsyncOperation {
 public:
  ~CountedOperation() override { gDestroyed.fetch_add(1); }
  void Run() override {}
};

// Lives on the test's stack and is reached through a raw pointer, so the completion must fire or
// be cancelled before the record goes out of scope.
struct CompletionRecord {
  int targetCalls = 0;
  int releases = 0;
  ObjectBase* object = nullptr;
};

void Target(ObjectBase* object, void* userData) {
  auto* record = static_cast<CompletionRecord*>(userData);
  ++record->targetCalls;
  record->object = object;
}
void ReleaseRecord(void* userData) { ++static_cast<CompletionRecord*>(userData)->releases; }

TEST(AsyncOperation, StartsWithTheCreatorsReferenceAndTheLastReleaseDestroys) {
  gDestroyed = 0;
  auto* operation = new CountedOperation();
  EXPECT_EQ(operation->GetReferenceCount(), 1);
  // The count goes 1, 2, 1 and then 0; only the step to 0 may destroy.
  operation->Retain();
  operation->Release();
  EXPECT_EQ(gDestroyed.load(), 0);
  operation->Release();
  EXPECT_EQ(gDestroyed.load(), 1);
}

TEST(AsyncOperation, CompletionReachesTheLiveResultOnceAndAlwaysReleases) {
  store_test::EnsureStoreTestClasses();
  ObjectBase* result = ProduceObject(ProduceObjectRequest{store_test::kThingClassId});
  CompletionRecord record;
  auto* operation = new CountedOperation();
  operation->SetCompletion(result, &Target, &record, &ReleaseRecord);
  EXPECT_EQ(operation->GetResultId(), result->GetInstanceId());
  operation->Complete();
  operation->Complete();  // nothing pending any more
  EXPECT_EQ(record.targetCalls, 1);
  EXPECT_EQ(record.object, result);
  EXPECT_EQ(record.releases, 1);

  // A result destroyed meanwhile: the target is not called, the data is
  // released.
  CompletionRecord gone;
  operation->SetCompletion(result, &Target, &gone, &ReleaseRecord);
  DestroyObjectAndFree(result);
  operation->Complete();
  EXPECT_EQ(gone.targetCalls, 0);
  EXPECT_EQ(gone.releases, 1);

  CompletionRecord cancelled;
  operation->SetCompletion(nullptr, &Target, &cancelled, &ReleaseRecord);
  // Cancelling releases the user data without calling the target; the second cancel finds nothing
  // pending and must not release again.
  operation->CancelCompletion();
  operation->CancelCompletion();
  EXPECT_EQ(cancelled.targetCalls, 0);
  EXPECT_EQ(cancelled.releases, 1);
  EXPECT_FALSE(operation->HasPendingCompletion());
  operation->Release();
}

TEST(AsyncOperationConcurrency, TwoThreadsRetainingAndReleasingDestroyOnce) {
  for (int round = 0; round < 200; ++round) {
    gDestroyed = 0;
    auto* operation = new CountedOperation();
    // Two references to start with (the creator's and the loader's); each
    // thread retains once and releases twice, so the fourth release is the
    // last and no release can meet a destroyed operation.
    operation->Retain();
    std::thread first([operation] {
      operation->Retain();
      operation->Release();
      operation->Release();
    });
    std::thread second([operation] {
      operation->Retain();
      operation->Release();
      operation->Release();
    });
    first.join();
    second.join();
    // Read after both joins, when the count has gone from 2 through two retains and four releases
    // to 0.
    EXPECT_EQ(gDestroyed.load(), 1);
  }
}

TEST(AsyncOperation, DoneIsPublishedWithTheProgress) {
  auto* operation = new CountedOperation();
  EXPECT_FALSE(operation->IsDone());
  EXPECT_TRUE(operation->GetAllowIntegration());
  operation->SetProgress(0.5f);
  operation->PublishDone();
  EXPECT_TRUE(operation->IsDone());
  // 0.5 is exact in binary, so plain equality is enough.
  EXPECT_EQ(operation->GetProgress(), 0.5f);
  operation->Release();
}

}  // namespace
}  // namespace orrery::async_operation_tests
