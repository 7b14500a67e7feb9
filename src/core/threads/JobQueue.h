// A process-wide pool of worker threads that runs batches of small jobs.
//
// A caller reserves a group with BeginGroup(n), submits at most n jobs to it
// and then calls WaitForGroup once. While it waits, the caller runs unstarted
// jobs of its own group itself, so a batch finishes even when every worker is
// busy elsewhere. Without workers every job runs at once on the submitting
// thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads/PlatformSemaphore.h"

namespace orrery {

class PlatformThread;

// A job: takes the user data, returns a result for the optional result slot.
using JobFunction = int32_t (*)(void* userData);

struct JobEntry {
  JobFunction function;
  void* userData;
  int32_t* resultSlot;  // may be null
};

// One batch slot of the queue. Lines are laid out by who writes them: state
// (the owner and every finishing thread), nextJob (every claiming thread),
// jobCount (the owner), the storage and reservation (written once per use,
// read by claimers), and the attachment count and done semaphore.
struct JobGroup {
  static constexpr int32_t kFree = -1;

  JobGroup() = default;
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;

  // -1 = free; otherwise 1 (the owner's hold until WaitForGroup) plus the
  // number of submitted jobs not yet finished.
  alignas(64) std::atomic<int32_t> state{kFree};
  // Index of the next job to start; advanced by compare-and-swap.
  alignas(64) std::atomic<int32_t> nextJob{0};
  // Jobs submitted to this use of the group; the increment publishes the
  // entry written just before it.
  alignas(64) std::atomic<int32_t> jobCount{0};
  // Job storage (allocation label 44); grows, never shrinks while the queue
  // lives, so a group's steady-state use allocates nothing.
  alignas(64) JobEntry* jobs = nullptr;
  int32_t jobCapacity = 0;
  // Jobs the owner may still submit to this use: set by BeginGroup, cleared
  // when the owner starts waiting. Submit refuses more; workers stop looking
  // for new jobs in a group whose submissions are over.
  std::atomic<int32_t> reservedJobs{0};
  // Workers whose current group this is; changed only under the group-table
  // lock.
  alignas(64) int32_t attachedWorkers = 0;
  // Signalled once when state reaches 0 while the owner waits.
  PlatformSemaphore done;
};

class JobQueue {
 public:
  // The global queue's figures.
  static constexpr int32_t kMaxWorkers = 128;
  static constexpr int32_t kGlobalGroupCount = 4;
  // Job storage is reserved in multiples of this many entries.
  static constexpr int32_t kJobStorageStep = 256;
  // Before a thread sleeps (an idle worker on the work semaphore, an owner on
  // its group's done semaphore, a worker on the group-table lock) it looks
  // again for this many processor pauses (a few tens of microseconds), then
  // this many times with a yield of its processor between looks.
  static constexpr int32_t kSpinPauses = 2048;
  static constexpr int32_t kSpinYields = 64;

  // workerCount 0 runs every job inline on the submitting thread; it is
  // capped at kMaxWorkers. Worker j gets the processor hint -1 when
  // processorHint < 0, else processorHint + j.
  JobQueue(int32_t workerCount, int32_t groupCount, int32_t processorHint = -1);
  // Stops and joins the workers. No batch may be in flight.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Reserves a free group for up to jobCount jobs; -1 (reported) when every
  // group is busy or jobCount is negative.
  int32_t BeginGroup(int32_t jobCount);
  // Adds a job to a group reserved by the calling thread. Without workers
  // the job runs at once. False (reported) for an index that is not a
  // reserved group, or when the reservation is full.
  bool Submit(int32_t group, JobFunction function, void* userData, int32_t* resultSlot = nullptr);
  // Runs unstarted jobs of the group, waits for the rest, then frees the
  // group. Afterwards every job of the batch has finished and its result
  // slot is written.
  void WaitForGroup(int32_t group);

  int32_t GetWorkerCount() const { return workerCount_; }
  int32_t GetGroupCount() const { return groupCount_; }
  // True when the group is free (for tests and diagnostics).
  bool IsGroupFree(int32_t group) const;

  // The text every worker thread is named with.
  static constexpr const char* kWorkerThreadName = "JobQueueWorker";
  // Workers for a machine with this many processors: one fewer, at most
  // kMaxWorkers, never negative.
  static int32_t WorkerCountForProcessors(int32_t processorCount);

 private:
  static void* JobQueueWorkerMain(void* queue);

  bool IsValidGroup(int32_t group) const { return group >= 0 && group < groupCount_; }
  // Claims the group's next unstarted job; false when none is left.
  static bool ClaimJob(JobGroup& group, JobEntry& job);
  // Runs a claimed job, writes its result and counts it finished.
  static void RunJob(JobGroup& group, const JobEntry& job);
  // A worker's search for work; updates its current group and its pace (the
  // pauses between its looks at a group that is being filled).
  bool FetchJob(int32_t& currentGroup, int32_t& pace, JobEntry& job, int32_t& jobGroup);
  void WakeIdleWorkers(int32_t count);
  // Takes one announcement from idleWorkers; false when there is none.
  bool TakeIdleWorker();
  bool HasUnstartedJob() const;
  // A worker's short look for work before it announces itself idle; true
  // when there is work (or the queue stops).
  bool SpinForWork() const;

  // The group-table lock: a counter with a semaphore for the waiters.
  void LockGroupTable();
  void UnlockGroupTable();

  JobGroup* groups_ = nullptr;
  int32_t groupCount_ = 0;
  int32_t workerCount_ = 0;
  PlatformThread* workers_ = nullptr;
  std::atomic<bool> stop_{false};
  alignas(64) std::atomic<int32_t> lockCount_{0};
  PlatformSemaphore lockSemaphore_;
  PlatformSemaphore workSemaphore_;
  alignas(64) std::atomic<int32_t> idleWorkers_{0};
  // The group most recently used; workers look there first. Written without
  // the lock by WaitForGroup, so a stale value only costs a slower search.
  alignas(64) std::atomic<int32_t> lastGroup_{0};
};

// The global queue: processor count minus one workers (at most 128) and four
// groups. Created by the graphics start-up, destroyed by the engine clean-up.
// False (reported) when the queue exists already.
bool CreateJobQueue();
// The same with a given processor count in place of the machine's.
bool CreateJobQueueForProcessors(int32_t processorCount);
// The global queue or null.
JobQueue* GetJobQueue();
// Destroys the global queue; GetJobQueue returns null afterwards.
void DestroyJobQueue();

}  // namespace orrery
