/*
 * Exercises a job queue whose groups are reserved with BeginGroup, filled through Submit and freed
 * by WaitForGroup, and checks the results, the threads used and the refusals. Jobs are plain
 * functions taking a void pointer, so each test passes the address of its own data and keeps that
 * data alive until the wait returns. Results are read only after the wait, which is what makes the
 * plain arrays readable without locks. Where a test expects a refusal, a counter hooked into the
 * report listener confirms that an error was reported too.
 */
#include "core/threads/JobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/LabeledString.h"
#include "core/threads/PlatformSemaphore.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"

namespace job_queue_tests {

using namespace orrery;

namespace {

// The listener hook is a plain function with no context argument, so the count has to be global.
// It is atomic so that reports from different threads can be added without a lock.
std::atomic<int> gJobErrorReports{0};
void CountJobErrors(const LabeledString&, int32_t, const char*, int32_t, ReportFlags flags, InstanceId, int32_t) {
  if (flags & kReportError) gJobErrorReports.fetch_add(1);
}

// Zeroes the count and installs the hook for its own scope. Two must not overlap: the inner
// constructor would reset the outer count, and the inner destructor would remove the hook for
// both.
struct JobErrorCounter {
  JobErrorCounter() {
    gJobErrorReports = 0;
    SetReportListenerHook(&CountJobErrors);
  }
  ~JobErrorCounter() { SetReportListenerHook(nullptr); }
  int Count() const { return gJobErrorReports.load(); }
};

int32_t Square(void* data) {
  int32_t value = *static_cast<int32_t*>(data);
  return value * value;
}

int32_t RecordThread(void* data) {
  *static_cast<ThreadId*>(data) = GetCurrentThreadId();
  return 1;
}

// Holds every job that enters until `runners` jobs have entered, so the
// batch can only finish when that many threads run its jobs at once.
struct Rendezvous {
  explicit Rendezvous(int count) : runners(count) {}
  const int runners;
  std::atomic<int> arrived{0};
  PlatformSemaphore gate;
  // The initializer reads runners, which works only because runners is declared earlier: members
  // are initialized in declaration order. Moving this field above it would size the vector from an
  // unset value.
  std::vector<ThreadId> threads = std::vector<ThreadId>(static_cast<size_t>(runners), 0);
};

struct RendezvousJob {
  Rendezvous* rendezvous;
  int index;
};

int32_t MeetOtherRunners(void* data) {
  auto* job = static_cast<RendezvousJob*>(data);
  Rendezvous& r = *job->rendezvous;
  // Each job writes only the slot of its own index, so the vector needs no lock. It is sized in
  // advance and never grows while jobs run.
  r.threads[static_cast<size_t>(job->index)] = GetCurrentThreadId();
  // fetch_add returns the count before the addition. With 5 runners, the job that receives 4 is
  // the last to arrive and signals five times, once for each job including itself, so nobody stays
  // blocked in Wait.
  if (r.arrived.fetch_add(1) + 1 == r.runners) {
    for (int i = 0; i < r.runners; ++i) r.gate.Signal();
  }
  r.gate.Wait();
  return 0;
}

}  // namespace

TEST(JobQueue, WorkerCountIsProcessorsMinusOneCappedAt128) {
  struct Case {
    int32_t processors;
    int32_t workers;
  };
  // The cases sit on both sides of each limit: 0 and 1 processors both give 0 workers rather than
  // a negative number, 128 gives 127, 129 is the first to reach 128, and 200 stays there.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {8, 7}, {128, 127}, {129, 128}, {200, 128}};
  for (const Case& c : cases) {
    EXPECT_EQ(JobQueue::WorkerCountForProcessors(c.processors), c.workers) << c.processors << " processors";
  }
}

TEST(JobQueue, GlobalQueueIsCreatedOnceAndClearedOnDestroy) {
  JobErrorCounter errors;
  // The global queue must not exist yet, or the creation below would be refused. The other tests
  // use local queues and leave the global one alone.
  ASSERT_EQ(GetJobQueue(), nullptr);
  ASSERT_TRUE(CreateJobQueueForProcessors(200));
  ASSERT_NE(GetJobQueue(), nullptr);
  EXPECT_EQ(GetJobQueue()->GetWorkerCount(), 128);
  EXPECT_EQ(GetJobQueue()->GetGroupCount(), 4);
  // A second creation while a queue is live returns false and reports one error; the first queue
  // stays in use, as the batch below shows.
  EXPECT_FALSE(CreateJobQueue());
  EXPECT_EQ(errors.Count(), 1);

  // The 128 workers run a batch and stop cleanly.
  JobQueue* queue = GetJobQueue();
  std::vector<int32_t> values(300), results(300, -1);
  int32_t group = queue->BeginGroup(300);
  ASSERT_GE(group, 0);
  // Submit receives pointers into both vectors, so they get their full size up front. Growing them
  // here could move elements that a running job is reading or writing.
  for (int32_t i = 0; i < 300; ++i) {
    values[static_cast<size_t>(i)] = i;
    ASSERT_TRUE(queue->Submit(group, &Square, &values[static_cast<size_t>(i)], &results[static_cast<size_t>(i)]));
  }
  queue->WaitForGroup(group);
  for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(results[static_cast<size_t>(i)], i * i);

  DestroyJobQueue();
  EXPECT_EQ(GetJobQueue(), nullptr);

  ASSERT_TRUE(CreateJobQueueForProcessors(1));
  EXPECT_EQ(GetJobQueue()->GetWorkerCount(), 0);
  DestroyJobQueue();
  EXPECT_EQ(GetJobQueue(), nullptr);
}

// With zero workers Submit itself runs the job, so its output can be checked before any wait.
// Finishing the jobs does not free the group; only WaitForGroup does.
TEST(JobQueue, WithoutWorkersJobsRunInlineAndTheGroupIsStillReserved) {
  JobQueue queue(0, 4);
  int32_t group = queue.BeginGroup(2);
  ASSERT_GE(group, 0);
  EXPECT_FALSE(queue.IsGroupFree(group));

  ThreadId ranOn = 0;
  ASSERT_TRUE(queue.Submit(group, &RecordThread, &ranOn));
  // Ran before Submit returned, on this thread.
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  int32_t value = 7, result = 0;
  ASSERT_TRUE(queue.Submit(group, &Square, &value, &result));
  EXPECT_EQ(result, 49);

  queue.WaitForGroup(group);
  EXPECT_TRUE(queue.IsGroupFree(group));
}

TEST(JobQueue, GroupJobsSpreadOverEveryWorkerAndTheWaitingOwner) {
  // Four workers plus the owner: the five jobs can only all meet when five
  // threads run them at once.
  constexpr int kWorkers = 4;
  JobQueue queue(kWorkers, 4);
  for (int round = 0; round < 20; ++round) {
    Rendezvous rendezvous(kWorkers + 1);
    // The vector is filled completely before the first Submit, because push_back may reallocate
    // and would leave submitted jobs with dangling pointers.
    std::vector<RendezvousJob> jobs;
    for (int i = 0; i < kWorkers + 1; ++i) jobs.push_back({&rendezvous, i});
    int32_t group = queue.BeginGroup(kWorkers + 1);
    ASSERT_GE(group, 0);
    for (RendezvousJob& job : jobs) ASSERT_TRUE(queue.Submit(group, &MeetOtherRunners, &job));
    queue.WaitForGroup(group);
    std::set<ThreadId> distinct(rendezvous.threads.begin(), rendezvous.threads.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kWorkers + 1));
    // The owner's id must be among the five, which shows that WaitForGroup runs jobs itself
    // instead of only blocking. If it merely blocked, the four workers would wait at the gate for
    // a fifth runner that never comes.
    EXPECT_TRUE(distinct.count(GetCurrentThreadId()) == 1);
  }
}

TEST(JobQueue, WaitForGroupLeavesEveryResultWrittenAndJobsWithoutSlotsCounted) {
  JobQueue queue(3, 4);
  constexpr int32_t kJobs = 2000;
  std::vector<int32_t> values(kJobs), results(kJobs, -1);
  // Static storage lets the captureless lambda below use the counter, as a job must convert to a
  // plain function pointer. It keeps its value between runs of the test, hence the reset that
  // follows.
  static std::atomic<int32_t> slotless{0};
  slotless = 0;
  for (int round = 0; round < 5; ++round) {
    int32_t group = queue.BeginGroup(kJobs);
    ASSERT_GE(group, 0);
    for (int32_t i = 0; i < kJobs; ++i) {
      size_t k = static_cast<size_t>(i);
      values[k] = i + round;
      // Restored every round, so that a result left over from the previous round cannot pass for a
      // fresh one.
      results[k] = -1;
      if (i % 4 == 0) {
        // No result slot: the job still counts toward completion.
        ASSERT_TRUE(queue.Submit(group, [](void*) -> int32_t { return slotless.fetch_add(1) * 0; }, nullptr));
      } else {
        ASSERT_TRUE(queue.Submit(group, &Square, &values[k], &results[k]));
      }
    }
    queue.WaitForGroup(group);
    EXPECT_TRUE(queue.IsGroupFree(group));
    for (int32_t i = 0; i < kJobs; ++i) {
      size_t k = static_cast<size_t>(i);
      if (i % 4 == 0) {
        EXPECT_EQ(results[k], -1);
      } else {
        EXPECT_EQ(results[k], (i + round) * (i + round)) << i;
      }
    }
    // The counter is not reset between rounds. A quarter of 2000 jobs has no slot, so it reads 500
    // after the first round, 1000 after the second and 2500 after the fifth.
    EXPECT_EQ(slotless.load(), (round + 1) * kJobs / 4);
  }
}

TEST(JobQueue, OwnerRunsItsOwnJobsWhileEveryWorkerIsBusy) {
  constexpr int kWorkers = 2;
  JobQueue queue(kWorkers, 4);

  // Occupy both workers with jobs of another group that wait for a release.
  struct Blocker {
    PlatformSemaphore started;
    PlatformSemaphore release;
  } blocker;
  auto block = [](void* data) -> int32_t {
    auto* b = static_cast<Blocker*>(data);
    b->started.Signal();
    b->release.Wait();
    return 0;
  };
  int32_t busyGroup = queue.BeginGroup(kWorkers);
  ASSERT_GE(busyGroup, 0);
  for (int i = 0; i < kWorkers; ++i) ASSERT_TRUE(queue.Submit(busyGroup, block, &blocker));
  // Both workers must be inside their blocking job before the next group is filled. Otherwise a
  // worker still free could take one of its jobs, and the check that the owner ran all 50 would
  // fail.
  for (int i = 0; i < kWorkers; ++i) blocker.started.Wait();

  constexpr int kJobs = 50;
  std::vector<ThreadId> ranOn(kJobs, 0);
  int32_t group = queue.BeginGroup(kJobs);
  ASSERT_GE(group, 0);
  ASSERT_NE(group, busyGroup);
  for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(queue.Submit(group, &RecordThread, &ranOn[static_cast<size_t>(i)]));
  queue.WaitForGroup(group);
  for (ThreadId id : ranOn) EXPECT_EQ(id, GetCurrentThreadId());

  // The release has to come before the wait on busyGroup, since its jobs cannot end without it and
  // the wait would never return.
  for (int i = 0; i < kWorkers; ++i) blocker.release.Signal();
  queue.WaitForGroup(busyGroup);
  EXPECT_TRUE(queue.IsGroupFree(busyGroup));
}

TEST(JobQueue, WaitOnAGroupWhoseJobsAreDoneReturnsAndFreesIt) {
  JobErrorCounter errors;
  // A group with no jobs, on a queue with workers.
  JobQueue queue(2, 4);
  // A group of size zero still takes a place in the table and must be waited on like any other.
  int32_t group = queue.BeginGroup(0);
  ASSERT_GE(group, 0);
  queue.WaitForGroup(group);
  EXPECT_TRUE(queue.IsGroupFree(group));

  // Jobs that all ran at submission (no workers).
  JobQueue inlineQueue(0, 4);
  group = inlineQueue.BeginGroup(3);
  int32_t value = 3, result = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(inlineQueue.Submit(group, &Square, &value, &result));
  inlineQueue.WaitForGroup(group);
  EXPECT_TRUE(inlineQueue.IsGroupFree(group));
  EXPECT_EQ(result, 9);
  EXPECT_EQ(errors.Count(), 0);
}

TEST(JobQueue, FifthGroupWithoutAWaitIsRefused) {
  JobErrorCounter errors;
  JobQueue queue(2, 4);
  std::set<int32_t> taken;
  for (int i = 0; i < 4; ++i) {
    int32_t group = queue.BeginGroup(8);
    ASSERT_GE(group, 0);
    taken.insert(group);
  }
  EXPECT_EQ(taken.size(), 4u);
  EXPECT_EQ(errors.Count(), 0);
  EXPECT_EQ(queue.BeginGroup(8), -1);
  EXPECT_EQ(errors.Count(), 1);
  // The caller must not submit to -1: it is refused as an invalid index.
  int32_t value = 2, result = 0;
  EXPECT_FALSE(queue.Submit(-1, &Square, &value, &result));
  EXPECT_EQ(result, 0);

  // These groups reserved 8 jobs each but received none. The wait returns all the same, so it
  // depends on the jobs submitted and not on the number reserved.
  for (int32_t group : taken) queue.WaitForGroup(group);
  int32_t again = queue.BeginGroup(8);
  EXPECT_GE(again, 0);
  queue.WaitForGroup(again);
}

// Which group a reservation gets depends on the ones still held, so the
// first use of any group, or of a group after another grew, must find its
// storage made: reservations of a size already reached take no heap block.
TEST(JobQueue, ReservationsOfASizeAlreadyReachedTakeNoHeapBlockInAnyGroup) {
  if (kSystemMallocBuild) GTEST_SKIP() << "labelled allocations go to the C runtime in this build";
  JobQueue queue(0, 4);
  // Holds all four groups at once, so that each one is used whichever order the queue hands them
  // out. The allocation count is read right around the reservations, which keeps the checks and
  // waits out of the measurement.
  auto reserveAllGroups = [&](int32_t jobs) {
    int32_t groups[4];
    const uint64_t before = HeapAllocationsOfThisThread();
    for (int32_t& group : groups) group = queue.BeginGroup(jobs);
    const uint64_t blocks = HeapAllocationsOfThisThread() - before;
    for (int32_t group : groups) {
      EXPECT_GE(group, 0);
      queue.WaitForGroup(group);
    }
    return blocks;
  };
  EXPECT_EQ(reserveAllGroups(JobQueue::kJobStorageStep), 0u);
  // One group grows past the first storage; the free ones grow with it.
  const int32_t larger = 2 * JobQueue::kJobStorageStep + 1;
  const int32_t grown = queue.BeginGroup(larger);
  ASSERT_GE(grown, 0);
  queue.WaitForGroup(grown);
  EXPECT_EQ(reserveAllGroups(larger), 0u);
}

TEST(JobQueue, MisuseIsReportedAndDoesNothing) {
  // Runs once with inline execution and once with workers, because both ways through Submit must
  // refuse the same misuse.
  for (int32_t workers : {0, 2}) {
    JobQueue queue(workers, 4);
    int32_t value = 5, result = 0;

    struct Case {
      // Nothing is reserved until these loops are over, so index 2 is valid but free. Each case
      // has its own counter, so one error is expected every time.
      const char* what;
      int32_t group;
    };
    // Indices outside the table, and a valid index that nobody reserved.
    const Case submits[] = {{"negative", -1}, {"past the end", 4}, {"not reserved", 2}};
    for (const Case& c : submits) {
      JobErrorCounter errors;
      EXPECT_FALSE(queue.Submit(c.group, &Square, &value, &result)) << c.what;
      EXPECT_EQ(errors.Count(), 1) << c.what;
      EXPECT_EQ(result, 0) << c.what;
    }
    for (const Case& c : submits) {
      JobErrorCounter errors;
      queue.WaitForGroup(c.group);
      EXPECT_EQ(errors.Count(), 1) << c.what;
      EXPECT_TRUE(queue.IsGroupFree(2));
    }

    // More jobs than reserved: the extra one is refused, the batch is whole.
    JobErrorCounter errors;
    int32_t group = queue.BeginGroup(1);
    ASSERT_GE(group, 0);
    EXPECT_TRUE(queue.Submit(group, &Square, &value, &result));
    int32_t extra = 0;
    if (workers > 0) {
      EXPECT_FALSE(queue.Submit(group, &Square, &value, &extra));
      EXPECT_EQ(errors.Count(), 1);
    }
    queue.WaitForGroup(group);
    EXPECT_EQ(result, 25);
    EXPECT_EQ(extra, 0);
    EXPECT_TRUE(queue.IsGroupFree(group));
    EXPECT_EQ(queue.BeginGroup(-3), -1);
  }
}

TEST(JobQueue, FourOwnerThreadsRunBatchesAtOnce) {
  JobQueue queue(3, 4);
  struct Owner {
    JobQueue* queue;
    int64_t total = 0;
    int failures = 0;
  };
  Owner owners[4];
  PlatformThread threads[4];
  for (int t = 0; t < 4; ++t) {
    owners[t].queue = &queue;
    threads[t].Start(
        [](void* data) -> void* {
          auto* owner = static_cast<Owner*>(data);
          constexpr int kJobs = 64;
          // The arrays are on this owner's stack and are reused by the next batch. WaitForGroup
          // must return before they are summed or overwritten.
          int32_t values[kJobs];
          int32_t results[kJobs];
          for (int batch = 0; batch < 150; ++batch) {
            int32_t group = owner->queue->BeginGroup(kJobs);
            // Each owner holds at most one group at a time, so four owners never need more than
            // the queue's four groups, and the test expects no failures.
            if (group < 0) {
              ++owner->failures;
              continue;
            }
            for (int i = 0; i < kJobs; ++i) {
              values[i] = batch + i;
              results[i] = 0;
              owner->queue->Submit(group, &Square, &values[i], &results[i]);
            }
            owner->queue->WaitForGroup(group);
            for (int i = 0; i < kJobs; ++i) owner->total += results[i];
          }
          return nullptr;
        },
        &owners[t]);
  }
  for (PlatformThread& thread : threads) thread.WaitForExit();

  // Each owner squares the same numbers, so one total serves all four. Batch 0 adds the squares of
  // 0 to 63, which is 85344.
  int64_t expected = 0;
  for (int batch = 0; batch < 150; ++batch)
    for (int i = 0; i < 64; ++i) expected += static_cast<int64_t>(batch + i) * (batch + i);
  for (const Owner& owner : owners) {
    EXPECT_EQ(owner.failures, 0);
    EXPECT_EQ(owner.total, expected);
  }
  for (int32_t g = 0; g < 4; ++g) EXPECT_TRUE(queue.IsGroupFree(g));
}

}  // namespace job_queue_tests
