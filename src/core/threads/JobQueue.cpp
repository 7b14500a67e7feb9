#include "core/threads/JobQueue.h"

#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/MemoryFence.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"

namespace orrery {

namespace {

// The queue's own memory (groups and job storage) carries the label of the
// job storage.
constexpr AllocationLabel kLabelJobQueue = kLabelLoadedObjectQueue;

std::atomic<JobQueue*> gJobQueue{nullptr};

// Tells the processor that this is a spin loop (saves power and lets a
// sibling hardware thread run).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// A bounded spin: processor pauses first, then yields, so that a spinning
// thread hands its processor to a thread with work when there are more
// threads than processors. The pauses between looks double up to
// kMaxPauseRun, so that spinning threads leave the lines of a group that is
// being filled alone for longer.
class SpinBudget {
 public:
  static constexpr int32_t kMaxPauseRun = 256;

  explicit SpinBudget(int32_t firstPauseRun = 1) : pauseRun_(firstPauseRun) {}

  int32_t GetPauseRun() const { return pauseRun_; }

  // False once the budget is spent.
  bool Spin() {
    if (pauses_ < JobQueue::kSpinPauses) {
      for (int32_t i = 0; i < pauseRun_; ++i) CpuRelax();
      pauses_ += pauseRun_;
      if (pauseRun_ < kMaxPauseRun) pauseRun_ *= 2;
      return true;
    }
    if (yields_ < JobQueue::kSpinYields) {
      SleepSeconds(0.0);
      ++yields_;
      return true;
    }
    return false;
  }

 private:
  int32_t pauseRun_;
  int32_t pauses_ = 0;
  int32_t yields_ = 0;
};

}  // namespace

int32_t JobQueue::WorkerCountForProcessors(int32_t processorCount) {
  int32_t workers = processorCount - 1;
  if (workers < 0) workers = 0;
  if (workers > kMaxWorkers) workers = kMaxWorkers;
  return workers;
}

JobQueue::JobQueue(int32_t workerCount, int32_t groupCount, int32_t processorHint) {
  if (workerCount < 0) workerCount = 0;
  // The work semaphore counts at most 256: one wake per worker at shutdown
  // plus one per idle worker must fit, so the pool is capped.
  if (workerCount > kMaxWorkers) workerCount = kMaxWorkers;
  if (groupCount < 1) {
    ReportError("A job queue needs at least one job group", groupCount, __FILE__, __LINE__, kReportError);
    groupCount = 1;
  }

  void* groupMemory = LabeledAllocAligned(sizeof(JobGroup) * static_cast<size_t>(groupCount), alignof(JobGroup),
                                          kLabelJobQueue, 0, __FILE__, __LINE__);
  if (groupMemory == nullptr) {
    ReportError("Out of memory for the job groups", groupCount, __FILE__, __LINE__, kReportError);
    groupCount = 0;
  }
  groups_ = static_cast<JobGroup*>(groupMemory);
  for (int32_t i = 0; i < groupCount; ++i) new (&groups_[i]) JobGroup();
  groupCount_ = groupCount;
  // Which group a reservation gets depends on which ones workers still
  // hold: every group has its first job storage from the start, so that a
  // group first picked late (a frame among steady ones) takes no block.
  for (int32_t i = 0; i < groupCount; ++i) {
    void* storage = LabeledAllocAligned(static_cast<size_t>(kJobStorageStep) * sizeof(JobEntry), 64, kLabelJobQueue,
                                        kAllocFailSilently, __FILE__, __LINE__);
    if (storage == nullptr) break;  // the groups grow their storage when reserved
    groups_[i].jobs = static_cast<JobEntry*>(storage);
    groups_[i].jobCapacity = kJobStorageStep;
  }

  workerCount_ = workerCount;
  if (workerCount > 0) {
    workers_ = new PlatformThread[static_cast<size_t>(workerCount)];
    for (int32_t j = 0; j < workerCount; ++j) {
      workers_[j].SetName(kWorkerThreadName);
      workers_[j].Start(&JobQueue::JobQueueWorkerMain, this, 0, processorHint < 0 ? -1 : processorHint + j);
    }
  }
}

JobQueue::~JobQueue() {
  if (workerCount_ > 0) {
    stop_.store(true, std::memory_order_seq_cst);
    FullMemoryFence();
    for (int32_t j = 0; j < workerCount_; ++j) workSemaphore_.Signal();
    for (int32_t j = 0; j < workerCount_; ++j) workers_[j].WaitForExit(true);
    delete[] workers_;
    workers_ = nullptr;
  }
  for (int32_t i = 0; i < groupCount_; ++i) {
    ORRERY_FREE(groups_[i].jobs, kLabelJobQueue);
    groups_[i].~JobGroup();
  }
  ORRERY_FREE(groups_, kLabelJobQueue);
  groups_ = nullptr;
  groupCount_ = 0;
}

void JobQueue::LockGroupTable() {
  // The lock is held only for a scan of the table: a few tries to take it
  // free save the sleep on the semaphore.
  SpinBudget budget;
  do {
    int32_t expected = 0;
    if (lockCount_.load(std::memory_order_relaxed) == 0 &&
        lockCount_.compare_exchange_weak(expected, 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      return;
    }
  } while (budget.Spin());
  if (lockCount_.fetch_add(1, std::memory_order_acq_rel) + 1 != 1) lockSemaphore_.Wait();
}

void JobQueue::UnlockGroupTable() {
  if (lockCount_.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) lockSemaphore_.Signal();
}

bool JobQueue::IsGroupFree(int32_t group) const {
  return IsValidGroup(group) && groups_[group].state.load(std::memory_order_acquire) == JobGroup::kFree;
}

int32_t JobQueue::BeginGroup(int32_t jobCount) {
  if (jobCount < 0) {
    ReportError("A job group cannot be reserved for a negative number of jobs", jobCount, __FILE__, __LINE__,
                kReportError);
    return -1;
  }
  LockGroupTable();
  // The first pass prefers a group no worker is still attached to, so that
  // the reservation need not wait for one to leave.
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t index = 0; index < groupCount_; ++index) {
      JobGroup& group = groups_[index];
      if (group.state.load(std::memory_order_acquire) != JobGroup::kFree) continue;
      if (pass == 0 && group.attachedWorkers != 0) continue;

      group.state.store(1, std::memory_order_relaxed);
      // A worker attached to the group may still be claiming from its
      // previous use without the lock; the counters are reset only once it
      // has moved on (it leaves under the lock when it looks for work).
      while (group.attachedWorkers != 0) {
        UnlockGroupTable();
        SleepSeconds(0.0);
        LockGroupTable();
      }
      // jobCount before nextJob, so that a claimer never pairs the new
      // nextJob with the old count.
      group.jobCount.store(0, std::memory_order_relaxed);
      group.nextJob.store(0, std::memory_order_release);
      if (group.jobCapacity < jobCount) {
        int64_t capacity =
            (static_cast<int64_t>(jobCount) + kJobStorageStep - 1) / kJobStorageStep * kJobStorageStep;
        if (capacity > INT32_MAX) capacity = jobCount;
        void* storage = LabeledAllocAligned(static_cast<size_t>(capacity) * sizeof(JobEntry), 64, kLabelJobQueue,
                                            kAllocFailSilently, __FILE__, __LINE__);
        if (storage == nullptr) {
          group.state.store(JobGroup::kFree, std::memory_order_release);
          UnlockGroupTable();
          ReportError("Out of memory for the jobs of a job group", jobCount, __FILE__, __LINE__, kReportError);
          return -1;
        }
        ORRERY_FREE(group.jobs, kLabelJobQueue);
        group.jobs = static_cast<JobEntry*>(storage);
        group.jobCapacity = static_cast<int32_t>(capacity);
        // The other groups nobody uses or claims from grow with it: the next
        // reservation of this size may get any of them.
        for (int32_t other = 0; other < groupCount_; ++other) {
          JobGroup& peer = groups_[other];
          if (other == index || peer.jobCapacity >= capacity || peer.attachedWorkers != 0 ||
              peer.state.load(std::memory_order_acquire) != JobGroup::kFree) {
            continue;
          }
          void* peerStorage = LabeledAllocAligned(static_cast<size_t>(capacity) * sizeof(JobEntry), 64,
                                                  kLabelJobQueue, kAllocFailSilently, __FILE__, __LINE__);
          if (peerStorage == nullptr) break;  // it grows when it is reserved
          ORRERY_FREE(peer.jobs, kLabelJobQueue);
          peer.jobs = static_cast<JobEntry*>(peerStorage);
          peer.jobCapacity = static_cast<int32_t>(capacity);
        }
      }
      group.reservedJobs.store(jobCount, std::memory_order_relaxed);
      UnlockGroupTable();
      return index;
    }
  }
  UnlockGroupTable();
  ReportError("All job groups are busy", groupCount_, __FILE__, __LINE__, kReportError);
  return -1;
}

bool JobQueue::Submit(int32_t group, JobFunction function, void* userData, int32_t* resultSlot) {
  if (!IsValidGroup(group)) {
    ReportError("A job was submitted to an invalid job group", group, __FILE__, __LINE__, kReportError);
    return false;
  }
  if (function == nullptr) {
    ReportError("A job without a function was submitted", group, __FILE__, __LINE__, kReportError);
    return false;
  }
  JobGroup& target = groups_[group];

  if (workerCount_ == 0) {
    if (target.state.load(std::memory_order_relaxed) < 1) {
      ReportError("A job was submitted to a job group that is not reserved", group, __FILE__, __LINE__,
                  kReportError);
      return false;
    }
    int32_t result = function(userData);
    if (resultSlot != nullptr) *resultSlot = result;
    return true;
  }

  // Only the owner writes jobCount and the reservation, so these are its own
  // values; the check keeps the entry inside the reserved storage and also
  // refuses a group nobody reserved (its reservation is 0) without touching
  // the state line that finishing workers keep taking.
  int32_t position = target.jobCount.load(std::memory_order_relaxed);
  int32_t reserved = target.reservedJobs.load(std::memory_order_relaxed);
  if (position >= reserved) {
    if (target.state.load(std::memory_order_relaxed) < 1) {
      ReportError("A job was submitted to a job group that is not reserved", group, __FILE__, __LINE__,
                  kReportError);
    } else {
      ReportError("More jobs were submitted than the job group was reserved for", reserved, __FILE__, __LINE__,
                  kReportError);
    }
    return false;
  }
  target.state.fetch_add(1, std::memory_order_relaxed);
  target.jobs[position] = JobEntry{function, userData, resultSlot};
  // The increment publishes the entry written above.
  int32_t submitted = target.jobCount.fetch_add(1, std::memory_order_seq_cst) + 1;
  // With no idle worker there is nobody to wake, whatever the count; the
  // check spares the busy workers' line in the common case.
  if (idleWorkers_.load(std::memory_order_seq_cst) > 0) {
    WakeIdleWorkers(submitted - target.nextJob.load(std::memory_order_relaxed));
  }
  return true;
}

bool JobQueue::TakeIdleWorker() {
  // One idle worker unless that would make the count negative.
  int32_t idle = idleWorkers_.load(std::memory_order_seq_cst);
  do {
    if (idle <= 0) return false;
  } while (!idleWorkers_.compare_exchange_weak(idle, idle - 1, std::memory_order_seq_cst));
  return true;
}

void JobQueue::WakeIdleWorkers(int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!TakeIdleWorker()) return;
    workSemaphore_.Signal();
  }
}

bool JobQueue::SpinForWork() const {
  SpinBudget budget;
  do {
    if (stop_.load(std::memory_order_relaxed) || HasUnstartedJob()) return true;
  } while (budget.Spin());
  return false;
}

bool JobQueue::HasUnstartedJob() const {
  for (int32_t i = 0; i < groupCount_; ++i) {
    const JobGroup& group = groups_[i];
    if (group.nextJob.load(std::memory_order_seq_cst) < group.jobCount.load(std::memory_order_seq_cst)) return true;
  }
  return false;
}

void JobQueue::WaitForGroup(int32_t group) {
  if (!IsValidGroup(group)) {
    ReportError("A wait was made on an invalid job group", group, __FILE__, __LINE__, kReportError);
    return;
  }
  JobGroup& target = groups_[group];
  if (target.state.load(std::memory_order_relaxed) < 1) {
    ReportError("A wait was made on a job group that is not reserved", group, __FILE__, __LINE__, kReportError);
    return;
  }
  // Submissions are over: workers stop looking for more once the
  // submitted jobs are taken.
  target.reservedJobs.store(0, std::memory_order_relaxed);
  // Drop the owner's hold; 0 means every job has finished already.
  if (target.state.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    target.state.store(JobGroup::kFree, std::memory_order_release);
    return;
  }
  lastGroup_.store(group, std::memory_order_relaxed);
  JobEntry job;
  while (ClaimJob(target, job)) RunJob(target, job);
  // Whoever finishes the last job signals once. The last jobs usually end
  // soon, and a short spin spares the owner a sleep and a wake-up; the
  // signal is taken in either case.
  SpinBudget budget;
  while (target.state.load(std::memory_order_acquire) != 0 && budget.Spin()) {
  }
  target.done.Wait();
  target.state.store(JobGroup::kFree, std::memory_order_release);
}

bool JobQueue::ClaimJob(JobGroup& group, JobEntry& job) {
  int32_t next = group.nextJob.load(std::memory_order_relaxed);
  for (;;) {
    if (next >= group.jobCount.load(std::memory_order_acquire)) return false;
    if (group.nextJob.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
      job = group.jobs[next];
      return true;
    }
  }
}

void JobQueue::RunJob(JobGroup& group, const JobEntry& job) {
  int32_t result = job.function(job.userData);
  if (job.resultSlot != nullptr) {
    FullMemoryFence();
    *job.resultSlot = result;
  }
  // The release publishes the result (and the job's own writes) to the owner.
  if (group.state.fetch_sub(1, std::memory_order_acq_rel) == 1) group.done.Signal();
}

bool JobQueue::FetchJob(int32_t& currentGroup, int32_t& pace, JobEntry& job, int32_t& jobGroup) {
  // Common case: the next job of the group this worker already serves. While
  // the group's batch is still open its owner may be submitting more, so the
  // worker keeps looking there a little before it takes the lock; it stops as
  // soon as the owner's submissions are over, so that a new reservation of
  // the group need not wait for it to leave.
  //
  // `pace` is the pause run the worker starts its looks with. A worker that
  // keeps catching up with the submitting owner looks less and less often,
  // so that jobs pile up between its looks instead of every submission
  // fighting the workers for the group's lines; a worker that finds work at
  // the first look speeds up again.
  if (currentGroup >= 0) {
    JobGroup& group = groups_[currentGroup];
    SpinBudget budget(pace);
    bool firstLook = true;
    do {
      if (currentGroup != lastGroup_.load(std::memory_order_relaxed)) break;
      if (ClaimJob(group, job)) {
        pace = firstLook ? (pace > 1 ? pace / 2 : 1) : budget.GetPauseRun();
        jobGroup = currentGroup;
        return true;
      }
      firstLook = false;
      if (group.reservedJobs.load(std::memory_order_relaxed) == 0 || stop_.load(std::memory_order_relaxed)) break;
    } while (budget.Spin());
  }
  pace = 1;
  LockGroupTable();
  if (currentGroup >= 0) --groups_[currentGroup].attachedWorkers;
  currentGroup = -1;
  int32_t first = lastGroup_.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < groupCount_; ++i) {
    int32_t index = (first + i) % groupCount_;
    if (ClaimJob(groups_[index], job)) {
      ++groups_[index].attachedWorkers;
      lastGroup_.store(index, std::memory_order_relaxed);
      currentGroup = index;
      UnlockGroupTable();
      jobGroup = index;
      return true;
    }
  }
  UnlockGroupTable();
  return false;
}

void* JobQueue::JobQueueWorkerMain(void* userData) {
  auto* queue = static_cast<JobQueue*>(userData);
  int32_t currentGroup = -1;
  int32_t pace = 1;
  while (!queue->stop_.load(std::memory_order_acquire)) {
    JobEntry job;
    int32_t jobGroup = -1;
    if (queue->FetchJob(currentGroup, pace, job, jobGroup)) {
      RunJob(queue->groups_[jobGroup], job);
    } else {
      // Batches come in quick succession and waking a sleeping thread costs
      // far more than a short spin, so look for work a little longer first.
      if (queue->SpinForWork()) continue;
      queue->idleWorkers_.fetch_add(1, std::memory_order_seq_cst);
      // A job submitted after the search above but before the announcement
      // saw no idle worker to wake. Look once more, and when there is work,
      // take the announcement back (a submitter that took it already has
      // signalled, so then the wait below returns at once).
      if (queue->HasUnstartedJob() && queue->TakeIdleWorker()) continue;
      queue->workSemaphore_.Wait();
    }
  }
  if (currentGroup >= 0) {
    queue->LockGroupTable();
    --queue->groups_[currentGroup].attachedWorkers;
    queue->UnlockGroupTable();
  }
  return nullptr;
}

bool CreateJobQueue() { return CreateJobQueueForProcessors(GetProcessorCount()); }

bool CreateJobQueueForProcessors(int32_t processorCount) {
  if (gJobQueue.load(std::memory_order_acquire) != nullptr) {
    ReportError("The job queue exists already", 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  JobQueue* queue = ORRERY_NEW(JobQueue, kLabelJobQueue, JobQueue::WorkerCountForProcessors(processorCount),
                               JobQueue::kGlobalGroupCount, -1);
  if (queue == nullptr) return false;
  gJobQueue.store(queue, std::memory_order_release);
  return true;
}

JobQueue* GetJobQueue() { return gJobQueue.load(std::memory_order_acquire); }

void DestroyJobQueue() {
  JobQueue* queue = gJobQueue.exchange(nullptr, std::memory_order_acq_rel);
  ORRERY_DELETE(queue, kLabelJobQueue);
}

}  // namespace orrery
