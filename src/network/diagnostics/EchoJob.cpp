/*
 * Runs an echo request on a worker thread and hands the outcome back through a reference-counted
 * job. EchoWorkerThread::Start takes a reference, and EchoWorker resets the job, checks the host,
 * calls the platform's echo function and drops that reference, so the creator may release its own
 * while the echo runs. Done marks a reply, not the end of a run: without one it stays false and
 * the result stays -1. References dropped on other threads wait in a locked list for the main
 * thread.
 */
#include "network/diagnostics/EchoJob.h"

#include <vector>

#include "core/log/Log.h"
#include "core/threads/ThreadIds.h"
#include "network/NetworkConstants.h"
#include "network/diagnostics/NetPlatformFunctions.h"
#include "network/library/NetAddress.h"

namespace orrery::net {

EchoJob::EchoJob(const std::string& host) : host_(host) {}

void EchoJob::AddRef() {
  PlatformMutexLock lock(lock_);
  ++refCount_;
}

void EchoJob::Release() {
  bool last = false;
  {
    // The guard must unlock before the delete below, because the mutex is a member of the job.
    PlatformMutexLock lock(lock_);
    last = --refCount_ == 0;
  }
  // Nobody else holds the job once the count is 0, so the lock can go with
  // it.
  if (last) delete this;
}

int32_t EchoJob::RefCount() const {
  PlatformMutexLock lock(lock_);
  return refCount_;
}

int32_t EchoJob::GetResult() const {
  PlatformMutexLock lock(lock_);
  return result_;
}

void EchoJob::SetResult(int32_t milliseconds) {
  PlatformMutexLock lock(lock_);
  result_ = milliseconds;
}

bool EchoJob::IsDone() const {
  PlatformMutexLock lock(lock_);
  return done_;
}

void EchoJob::SetDone(bool done) {
  PlatformMutexLock lock(lock_);
  done_ = done;
}

std::string EchoJob::GetHost() const {
  PlatformMutexLock lock(lock_);
  return host_;
}

namespace {

// The releases handed to the main thread, under a lock of their own (taken
// with no other lock held).
PlatformMutex& HandOverLock() {
  static PlatformMutex lock;
  return lock;
}

std::vector<EchoJob*>& HandedOver() {
  static std::vector<EchoJob*> jobs;
  return jobs;
}

}  // namespace

void ReleaseEchoJobOnMainThread(EchoJob* job) {
  if (job == nullptr) return;
  if (GetMainThreadId() == 0 || IsMainThread()) {
    job->Release();
    return;
  }
  PlatformMutexLock lock(HandOverLock());
  // The listed job still counts this reference, so it cannot be freed before the main thread gets
  // to it.
  HandedOver().push_back(job);
}

void ReleaseHandedOverEchoJobs() {
  std::vector<EchoJob*> jobs;
  {
    PlatformMutexLock lock(HandOverLock());
    if (HandedOver().empty()) return;
    // Takes the whole list at once, so the releases run without the list's lock; a job handed over
    // meanwhile waits for the next call.
    jobs.swap(HandedOver());
  }
  for (EchoJob* job : jobs) job->Release();
}

size_t HandedOverEchoJobReleases() {
  PlatformMutexLock lock(HandOverLock());
  return HandedOver().size();
}

bool IsEchoTarget(const std::string& host, uint32_t& address) {
  NetAddress parsed;
  // A colon is refused first, so a text with a port does not pass. The address is set only on
  // success.
  if (host.find(':') != std::string::npos || !parsed.Parse(host)) return false;
  const uint32_t top = parsed.ip >> 24;
  // The first octet decides: 1 to 223 pass, 0 and 224 upwards do not.
  if (top == 0 || top >= 224) return false;
  address = parsed.ip;
  return true;
}

int32_t EchoWorker(EchoJob* job) {
  // A job may be run again, so the last run's outcome is cleared first.
  job->SetResult(-1);
  job->SetDone(false);
  const std::string host = job->GetHost();
  uint32_t target = 0;
  const NetPlatformFunctions* platform = GetNetPlatformFunctions();
  if (!IsEchoTarget(host, target)) {
    ORRERY_ERROR("Network: an echo was asked for a host that is not the dotted text of one IPv4 host");
  } else if (platform == nullptr || platform->echo == nullptr) {
    LogPrintf("Network: echo requests are not available on this platform\n");
  } else {
    const std::vector<uint8_t> payload(kEchoPayloadBytes, kEchoPayloadByte);
    uint32_t roundTripMs = 0;
    std::string error;
    switch (platform->echo(target, payload.data(), payload.size(), kEchoTimeoutMs, roundTripMs, error)) {
      // The time is capped before the cast: 0xFFFFFFFF would otherwise turn into -1, the value for
      // no reply.
      case EchoOutcome::kReply:
        // The result first, so that whoever sees done also sees it.
        job->SetResult(static_cast<int32_t>(std::min<uint32_t>(roundTripMs, INT32_MAX)));
        job->SetDone(true);
        break;
      case EchoOutcome::kNoReply: LogPrintf("Network: no echo reply from %s\n", host.c_str()); break;
      case EchoOutcome::kNoSocket:
        // Nothing is kept: the next run tries to open a socket again.
        LogPrintf("Network: no socket for echo requests (%s); the next echo tries again\n", error.c_str());
        break;
    }
  }
  // Every path ends here, and this may free the job, so nothing may touch it afterwards.
  job->Release();
  return 0;
}

EchoWorkerThread::EchoWorkerThread() { thread_.SetName("network echo"); }

// Blocks until a run under way has ended, so the thread does not outlive its object.
EchoWorkerThread::~EchoWorkerThread() { Wait(); }

bool EchoWorkerThread::Start(EchoJob* job) {
  if (job == nullptr || thread_.IsRunning()) return false;
  thread_.WaitForExit();  // collects a finished run
  // Taken before the thread starts, or a quick worker could release the creator's reference and
  // free the job too early.
  job->AddRef();
  thread_.Start(&EchoWorkerThread::Entry, job);
  return true;
}

bool EchoWorkerThread::IsRunning() const { return thread_.IsRunning(); }

void EchoWorkerThread::Wait() { thread_.WaitForExit(); }

void* EchoWorkerThread::Entry(void* job) {
  EchoWorker(static_cast<EchoJob*>(job));
  return nullptr;
}

}  // namespace orrery::net
